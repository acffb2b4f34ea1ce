/*
 * Checks the regular expression helpers on UTF-16 text: searching anywhere in a subject, reading
 * the groups of a first match, reporting a bad pattern as a KwError, and sharing compiled patterns
 * through a cache.
 */
#include "kw/server/regex.hpp"

#include <gtest/gtest.h>

#include "kw/values/error.hpp"

namespace kw::server {
namespace {

TEST(Regex, UnanchoredSearch) {
    struct Case {
        std::u16string pattern, subject;
        bool found;
    };
    const Case cases[] = {
        {u"^api\\.", u"api.example.com:8833", true}, {u"^api\\.", u"www.api.example", false},
        {u"\\.cn", u"shop.example.cn", true},          {u"^10\\.", u"192.168.10.1", false},
        {u"10\\.", u"192.168.10.1", true},             {u".*", u"", true},
        {u"中", u"a中b", true},                          {u"(?i)ABC", u"xabcx", true},
        {u"ABC", u"xabcx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(regexSearch(c.pattern, c.subject), c.found);
}

TEST(Regex, FirstMatchGroups) {
    // The lazy first group ends at the first underscore, so the later underscores belong to the
    // second group.
    auto m = cachedRegex(u"(.*?)_(.*?)\\.html?")->firstMatch(u"list_page_2_size_10.htm");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::vector<std::u16string>{u"list_page_2_size_10.htm", u"list", u"page_2_size_10"}));
    EXPECT_FALSE(cachedRegex(u"(.*?)_(.*?)\\.html?")->firstMatch(u"about.html"));
    auto unset = cachedRegex(u"(a)|(b)")->firstMatch(u"b");
    ASSERT_TRUE(unset);
    // A group that took no part in the match keeps its place as an empty string, so indexes still
    // equal group numbers.
    EXPECT_EQ(*unset, (std::vector<std::u16string>{u"b", u"", u"b"}));
}

TEST(Regex, CompileErrorsCarryPcreMessage) {
    try {
        cachedRegex(u"(abc");
        ADD_FAILURE();
    } catch (const values::KwError& e) {
        EXPECT_EQ(e.message(), u"missing closing parenthesis at offset 4");
    }
}

TEST(Regex, CacheGivesTheSameCompiledPattern) {
    // Compares the pointers, not the patterns: a second request must return the very same object.
    EXPECT_EQ(cachedRegex(u"x+y").get(), cachedRegex(u"x+y").get());
    EXPECT_NE(cachedRegex(u"x+y").get(), cachedRegex(u"x+z").get());
}

TEST(Regex, BacktrackingIsBounded) {
    // Nested quantifiers can split forty letters in a huge number of ways before the '!' rules out
    // a match; the search has to give up with an error.
    std::u16string subject(40, u'a');
    subject += u'!';
    EXPECT_THROW(regexSearch(u"^(a+)+$", subject), values::KwError);
}

TEST(Regex, MalformedSubjectDoesNotFail) {
    std::u16string lone = u"a";
    // A high surrogate without its partner is not valid UTF-16.
    lone += char16_t(0xD800);
    lone += u"b";
    EXPECT_TRUE(regexSearch(u"b", lone));
}

}  // namespace
}  // namespace kw::server
