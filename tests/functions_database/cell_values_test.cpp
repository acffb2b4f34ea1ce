// From a driver's cell to the stored value, by field type: the kinds, the graphic
// header rule, wide integers, the ISO date forms servers write, money texts, and
// texts SQLite keeps in columns of another type.
#include <gtest/gtest.h>

#include "functions/database/cell_values.hpp"

namespace kw::functions::database {
namespace {

using namespace kw::values;

Cell text(std::string_view s) { return Cell{Cell::Text, 0, 0, s}; }
Cell bytes(std::string_view s) { return Cell{Cell::Bytes, 0, 0, s}; }
Cell integer(int64_t v) { return Cell{Cell::Integer, v, 0, {}}; }
Cell real(double v) { return Cell{Cell::Real, 0, v, {}}; }

TEST(CellValues, KindsByFieldType) {
    const std::string header(
        "\x01\x00\x00\x01\x03\x00\x00\x00"
        "abc",
        11);
    const std::string other(
        "\x02\x00\x00\x01\x03\x00\x00\x00"
        "abc",
        11);
    const std::string twoBytes("\x00\xff", 2);
    struct Case {
        Cell cell;
        TKwFieldTypes type;
        const char* json;
    } cases[] = {
        {Cell{}, ft_Integer, "null"},
        {integer(5), ft_Integer, "5"},
        {integer(5000000000), ft_Integer, "5000000000"},  // kept whole, as a large integer
        {text("-12"), ft_Smallint, "-12"},
        {text("abc"), ft_Integer, "\"abc\""},  // SQLite: any value in any column
        {integer(1), ft_Largeint, "1"},
        {real(2.5), ft_Float, "2.5"},
        {text("123.25"), ft_FMTBcd, "123.25"},
        {text("$1,234.50"), ft_Currency, "1234.5"},
        {text("2024-02-29"), ft_Date, "\"2024-02-29\""},
        {text("2024-02-29 23:59:58.1234+01"), ft_TimeStamp, "\"2024-02-29T23:59:58.123\""},
        {text("2024-02-29T01:02:03"), ft_DateTime, "\"2024-02-29T01:02:03\""},
        {text("12:30:00"), ft_Time, "\"12:30:00\""},
        {text("2024-02-30"), ft_Date, "\"2024-02-30\""},  // no date: the text stays
        {text("t"), ft_Boolean, "true"},
        {text("f"), ft_Boolean, "false"},
        {integer(0), ft_Boolean, "false"},
        {bytes(twoBytes), ft_VarBytes, "\"\\u0000\\u00ff\""},
        {bytes(header), ft_Graphic, "\"\\/base64\\/YWJj\""},             // header dropped
        {bytes(other), ft_Graphic, "\"\\/base64\\/AgAAAQMAAABhYmM=\""},  // not a header: kept
        {bytes(header), ft_Blob, "\"\\/base64\\/AQAAAQMAAABhYmM=\""},    // only graphic kinds drop it
        {text("Zoë"), ft_WideMemo, "\"Zo\\u00eb\""},
    };
    for (const Case& c : cases) EXPECT_EQ(cellValue(c.cell, c.type).toJSON(), c.json) << int(c.type) << " " << c.json;
}

TEST(CellValues, ColumnTextsOfDates) {
    Value v = cellValue(text("2024-03-07 09:05:30"), ft_DateTime);
    EXPECT_EQ(columnText(v, ft_DateTime), u"2024-03-07 09:05:30");
    EXPECT_EQ(columnText(v, ft_Date), u"2024-03-07");
    EXPECT_EQ(columnText(v, ft_Time), u"09:05:30");
    EXPECT_EQ(columnText(Value::Text(u"x"), ft_Date), u"x");
}

}  // namespace
}  // namespace kw::functions::database
