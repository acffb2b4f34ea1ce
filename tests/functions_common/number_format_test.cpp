/*
 * Checks formatFloat against a table of formats, values and expected texts, compared as UTF-8. The
 * rows cover digits, rounding, grouping, literal text, sections by sign and scientific notation.
 * Non-finite and very large values have tests of their own, because a fixed table text suits them
 * badly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kw/functions/common/number_format.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

struct Case {
    const char* format;
    double value;
    const char* expected;
};

class FormatFloatTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormatFloatTest, Formats) {
    const Case& c = GetParam();
    EXPECT_EQ(kw::values::utf16ToUtf8(formatFloat(kw::values::u16(c.format), c.value)), c.expected)
        << "format " << c.format << " value " << c.value;
}

// 0 prints a digit even where the number has none; # leaves it out. 1.005 is stored slightly below
// its decimal value, so only rounding its decimal text gives 1.01. A value that rounds to zero
// loses its minus. A negative section prints without a sign of its own, but an empty one falls
// back to the first section with a minus. In 0.00E+00 the value 999900 rounds from 9.999 to 10.00,
// so the exponent rises and the result is 1.00E+06.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFloatTest,
    ::testing::Values(
        // digits, padding, optional places
        Case{"0", 0, "0"}, Case{"#", 0, ""}, Case{"00000", 123, "00123"}, Case{"0.##", 1.5, "1.5"},
        Case{"0.##", 1, "1"}, Case{"#.##", 0.5, ".5"}, Case{"0.00", 2, "2.00"}, Case{"#,##0.#0", 9999.99, "9,999.99"},
        Case{"0.#0", 1.5, "1.50"}, Case{"0.0#", 1.234, "1.23"},
        // rounding on the decimal text, half away from zero
        Case{"0.00", 1.005, "1.01"}, Case{"0", 2.5, "3"}, Case{"0", -2.5, "-3"}, Case{"0.000", 2.0005, "2.001"},
        Case{"0", 0.4, "0"}, Case{"0", -0.4, "0"}, Case{"0.0", 9.96, "10.0"}, Case{"#,##0.00", 0.001, "0.00"},
        // grouping
        Case{"#,##0", 1234567, "1,234,567"}, Case{"#,##0", -1234567, "-1,234,567"}, Case{",0", 1234, "1,234"},
        Case{"#,##0.00", 123, "123.00"}, Case{"#,##0", 999, "999"}, Case{"#,##0", 1000, "1,000"},
        Case{"0.0", 1e20, "100000000000000000000.0"},
        // literal text and placeholders mixed with it
        Case{"'$'0.00", 5, "$5.00"}, Case{"\"x\"0", 7, "x7"}, Case{"000-000", 123456, "123-456"}, Case{"0%", 5, "5%"},
        Case{"'#'0", 3, "#3"}, Case{"0 'kg;m'", 3, "3 kg;m"},
        // sections
        Case{"0.00;(0.00)", -5, "(5.00)"}, Case{"0.00;(0.00)", 5, "5.00"}, Case{"0.00;(0.00);'zero'", 0, "zero"},
        Case{"0.00;;'zero'", -5, "-5.00"}, Case{"0.00;(0.00)", 0, "0.00"}, Case{"0;-0;-", 0, "-"},
        // scientific
        Case{"0.00E+00", 1234.5, "1.23E+03"}, Case{"0.00E-00", 1234.5, "1.23E03"},
        Case{"0.00E-00", 0.00012345, "1.23E-04"}, Case{"0.0E+0", 0, "0.0E+0"}, Case{"0.00E+00", 999900, "1.00E+06"},
        Case{"00.0E+0", 1234.5, "12.3E+2"}, Case{"0.##E+000", 1.5e-10, "1.5E-010"}, Case{"0E+0 'u'", 500, "5E+2 u"},
        Case{"0.00e+00", -1234.5, "-1.23e+03"}));

// The format is not applied to these values; only infinity keeps a sign.
TEST(FormatFloatSpecial, NonFiniteValues) {
    EXPECT_EQ(formatFloat(u"0.00", std::numeric_limits<double>::quiet_NaN()), u"NAN");
    EXPECT_EQ(formatFloat(u"0.00", std::numeric_limits<double>::infinity()), u"INF");
    EXPECT_EQ(formatFloat(u"0.00", -std::numeric_limits<double>::infinity()), u"-INF");
}

TEST(FormatFloatSpecial, HugeValueStaysBounded) {
    std::u16string s = formatFloat(u"#,##0.00", 1.7e308);
    // 1.7e308 has 309 digits before the point, and (309 - 1) / 3 gives 102 separators in whole
    // numbers.
    EXPECT_EQ(s.size(), 309u + 102u + 3u);  // digits, separators, ".00"
    // 309 divides evenly by three, so the first group is a full one.
    EXPECT_EQ(s.substr(0, 4), u"170,");
}

}  // namespace
}  // namespace kw::functions
