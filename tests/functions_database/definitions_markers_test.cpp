// Definition texts (the server root for ".\" and a leading "./", the password
// masked) and the :pN markers as each driver's placeholders.
#include <gtest/gtest.h>

#include "functions/database/connection_definition.hpp"
#include "functions/database/sql_markers.hpp"

namespace kw::functions::database {
namespace {

TEST(Definitions, RootReplacementAndMasking) {
    // The spaces around the name "Database" are dropped while the one before its value stays,
    // which is why the expected path starts with a space. Only the dot-backslash pair is replaced;
    // the later backslash in the path is kept.
    auto def = ConnectionDefinition::parse(
        u"MYDB", u"DriverID=SQLite; Database = .\\data\\app.db;Password=a./b.\\c;Other=./x;Bad;=v", "/srv/root");
    EXPECT_EQ(def.valueOr(u"database", u""), u" /srv/root/data\\app.db");
    // ".\" is replaced everywhere, "./" only at the start of a value.
    EXPECT_EQ(def.valueOr(u"PASSWORD", u""), u"a./b/srv/root/c");
    EXPECT_EQ(def.valueOr(u"other", u""), u"/srv/root/x");
    // "Bad" has no equals sign and "=v" has no name, so neither counts among the four.
    EXPECT_EQ(def.parameters().size(), 4u);
    // The text is rebuilt from the parsed parameters, so it shows trimmed names and replaced
    // roots, not the input as typed.
    EXPECT_EQ(def.maskedText(), u"DriverID=SQLite;Database= /srv/root/data\\app.db;Password=***;Other=/srv/root/x");
    // The password is searched for in its stored form, after the root replacement, not as it was
    // written in the definition.
    EXPECT_EQ(def.withoutPassword(u"login a./b/srv/root/c failed"), u"login *** failed");
    // "..\x.db": the dot-backslash inside is replaced too.
    EXPECT_EQ(ConnectionDefinition::parse(u"X", u"Database=..\\x.db", "/r").valueOr(u"Database", u""), u"./r/x.db");
    auto flags = ConnectionDefinition::parse(u"X", u"Pooled=False;A=yes;B=maybe", "/r");
    // This check and the next pass a default opposite to the expected result, so only the
    // parameter's text can make them pass.
    EXPECT_FALSE(flags.flag(u"pooled", true));
    EXPECT_TRUE(flags.flag(u"a", false));
    EXPECT_TRUE(flags.flag(u"b", true));
}

TEST(Markers, EachDriversPlaceholders) {
    struct Case {
        std::u16string_view sql;
        PlaceholderStyle style;
        std::string expected;
        // The N of each :pN, in the order the driver wants the values. For "a=:p2 or b=:p1 or
        // c=:p2", Dollar can reuse $1 and needs {2, 1}; Question cannot refer back and needs {2,
        // 1, 2}.
        std::vector<uint32_t> order;
    } cases[] = {
        {u"select * from t where a=:p1 and b=:p2",
         PlaceholderStyle::Dollar,
         "select * from t where a=$1 and b=$2",
         {1, 2}},
        {u"a=:p2 or b=:p1 or c=:p2", PlaceholderStyle::Dollar, "a=$1 or b=$2 or c=$1", {2, 1}},
        {u"a=:p2 or b=:p1 or c=:p2", PlaceholderStyle::Question, "a=? or b=? or c=?", {2, 1, 2}},
        {u"a=:p10, b=:p1x, c=:P1, d=:p1", PlaceholderStyle::NumberedQuestion, "a=?1, b=:p1x, c=:P1, d=?2", {10, 1}},
        {u"x::p1, ':p1', \":p1\", -- :p1\n/* :p1 */ :p1",
         PlaceholderStyle::Dollar,
         "x::p1, ':p1', \":p1\", -- :p1\n/* :p1 */ $1",
         {1}},
        {u"'it''s :p1' :p1 'a\\' :p2", PlaceholderStyle::Dollar, "'it''s :p1' $1 'a\\' $2", {1, 2}},
        {u"'a\\' :p1' :p2", PlaceholderStyle::Question, "'a\\' :p1' ?", {2}},
        {u"select 'é' || :p1", PlaceholderStyle::Dollar, "select '\xc3\xa9' || $1", {1}},
    };
    // Markers stay untouched inside quotes and comments, after a double colon, and in :p1x or :P1.
    // The backslash cases differ by style: with Dollar the literal 'a\' ends at its second quote,
    // so :p2 is replaced; with Question the backslash escapes that quote, and the literal runs on
    // past :p1.
    for (const Case& c : cases) {
        MarkedSql m = rewriteMarkers(c.sql, c.style);
        EXPECT_EQ(m.sql, c.expected);
        EXPECT_EQ(m.placeholders, c.order) << c.expected;
    }
}

TEST(Markers, ValuesFollowThePlaceholders) {
    // The placeholders come out as {2, 1, 2}, and :pN takes the value at index N-1, giving two,
    // one, two. The third value has no marker and is ignored without an error.
    MarkedSql m = rewriteMarkers(u"a=:p2 and b=:p1 and c=:p2", PlaceholderStyle::Question);
    std::vector<std::optional<BoundText>> values{BoundText{"one"}, BoundText{"two"}, BoundText{"unused"}};
    DriverStatement s = bindMarkers(m, values);
    ASSERT_EQ(s.parameters.size(), 3u);
    EXPECT_EQ(s.parameters[0].utf8, "two");
    EXPECT_EQ(s.parameters[1].utf8, "one");
    EXPECT_EQ(s.parameters[2].utf8, "two");
    // With one value left, :p2 has nothing to bind and the call must throw.
    values.resize(1);
    EXPECT_THROW(bindMarkers(m, values), DatabaseError);
}

}  // namespace
}  // namespace kw::functions::database
