/*
 * Checks the text and number functions through tables of calls, each row giving a name, arguments,
 * the expected text or error and, in some rows, the kind of the result. One parameterised test
 * serves both tables and hands each row to the shared checker. Random has a test of its own as
 * well, since its answers can only be checked by range and spread.
 */
#include <gtest/gtest.h>

#include <set>

#include "call_table.hpp"

namespace kw::functions::testing {
namespace {

using kw::values::kw_Boolean;
using kw::values::kw_DateTime;
using kw::values::kw_Float;
using kw::values::kw_Integer;
using kw::values::kw_LargeInt;
using kw::values::kw_Null;
using kw::values::kw_Record;
using kw::values::kw_Text;

class TextNumberCalls : public ::testing::TestWithParam<CallCase> {};
TEST_P(TextNumberCalls, Answer) { checkCase(GetParam()); }

// The messages are compared with a fixed spelling of the function name: a call to "Pos" reports
// POS, and one to "copy" would still report Copy.
const char kCopyError[] = "ES:Copy:Parameter error! format:copy(content,loc,count); example:copy('123456',2,3);";
const char kPosError[] = "ES:POS:Parameter error! format:pos(substring,content); example:pos('3','123456');";
const char kAbsError[] = "ES:ABS:Parameter error! format:abs(float); example:abs(-100.55);";
const char kRandomError[] = "ES:Random:Parameter error! format:random(integer); example:random(100);";
const char kTruncError[] = "ES:Trunc:Parameter error! format:trunc(float); example:trunc(55.55);";
const char kStrToFloatError[] =
    "ES:StrToFloat:Parameter error! format:strtofloat(string); example:strtofloat('55.55');";
const char kFormatFloatError[] =
    "ES:FormatFloat:Parameter error! format:formatfloat(format,float); example:formatfloat('#,##0.#0',9999.99);";
const char kSortError[] = "ES:Sort:Parameter error! format:Sort(str1,str2,...,str n); example:Sort('key','123');";

// Positions count from 1, so Pos finds "c" in "abcabc" at 3, and 0 means not found, also for an
// empty search text. Copy treats start 0 like 1, cuts a count that is too large and gives an empty
// text for a negative one. Length counts UTF-16 units, hence 2 for the emoji. Case mapping leaves
// letters outside ASCII alone. Sort compares numbers as text, so "10" comes before "2", and drops
// "a" after "A" as a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Text, TextNumberCalls,
    ::testing::Values(
        CallCase{"Copy", {T("abcdef"), I(2), I(3)}, Expect::Text, "bcd", kw_Text},
        CallCase{"copy", {T("abc"), I(0), I(2)}, Expect::Text, "ab"},
        CallCase{"COPY", {T("abc"), I(5), I(1)}, Expect::Text, ""},
        CallCase{"Copy", {T("abc"), I(2), I(-1)}, Expect::Text, ""},
        CallCase{"Copy", {T("abc"), I(2), I(100)}, Expect::Text, "bc"},
        CallCase{"Copy", {T("abc"), I(1)}, Expect::Error, kCopyError},
        CallCase{"Copy", {I(123456), I(2), I(3)}, Expect::Error, kCopyError},
        CallCase{"Copy", {T("abc"), F(1.0), I(3)}, Expect::Error, kCopyError},
        CallCase{"Pos", {T("c"), T("abcabc")}, Expect::Text, "3", kw_Integer},
        CallCase{"Pos", {T(""), T("abc")}, Expect::Text, "0"}, CallCase{"Pos", {T("x"), T("abc")}, Expect::Text, "0"},
        CallCase{"Pos", {T("C"), T("abc")}, Expect::Text, "0"}, CallCase{"Pos", {T("c")}, Expect::Error, kPosError},
        CallCase{"Length", {}, Expect::Text, "0", kw_Integer},
        CallCase{"Length", {T("ab"), T("cd")}, Expect::Text, "4"}, CallCase{"Length", {T("😀")}, Expect::Text, "2"},
        CallCase{"Length", {I(12345)}, Expect::Text, "5"},
        CallCase{"UpperCase", {T("straße")}, Expect::Text, "STRAßE", kw_Text},
        CallCase{"LowerCase", {T("ÀBC")}, Expect::Text, "Àbc"},
        CallCase{"Trim", {T(" \t a b \r\n")}, Expect::Text, "a b"}, CallCase{"Trim", {}, Expect::Text, ""},
        CallCase{"QuotedStr", {T("O'Neil")}, Expect::Text, "'O''Neil'"}, CallCase{"QuotedStr", {}, Expect::Text, "''"},
        CallCase{"Sort", {T("b"), T("A"), T("a")}, Expect::Json, R"({"r":["A","b"]})", kw_Record},
        CallCase{"Sort", {T("b"), I(10), I(2)}, Expect::Json, R"({"r":["10","2","b"]})"},
        CallCase{"Sort", {I(1)}, Expect::Error, kSortError}, CallCase{"Sort", {}, Expect::Error, kSortError}));

// ABS gives a Float even for an integer, though -5 prints as 5 without a point. Null counts as 0,
// but text is refused by ABS and Trunc. Trunc keeps the low 32 bits, turning 10000000000 into
// 1410065408. StrToFloat differs: text it cannot read, such as "1,5", gives 0 without an error,
// while a Float argument is an error. FormatFloat with an empty format prints the plain number.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TextNumberCalls,
    ::testing::Values(
        CallCase{"ABS", {F(-100.55)}, Expect::Text, "100.55", kw_Float},
        CallCase{"ABS", {I(-5)}, Expect::Text, "5", kw_Float}, CallCase{"ABS", {I(2)}, Expect::Text, "2"},
        CallCase{"ABS", {Null()}, Expect::Text, "0", kw_Float}, CallCase{"ABS", {T("5")}, Expect::Error, kAbsError},
        CallCase{"ABS", {}, Expect::Error, kAbsError}, CallCase{"Trunc", {F(-2.7)}, Expect::Text, "-2", kw_Integer},
        CallCase{"Trunc", {F(10000000000.0)}, Expect::Text, "1410065408"},
        CallCase{"Trunc", {F(1e300)}, Expect::Text, "0", kw_Integer},  // absorbed
        CallCase{"Trunc", {Null()}, Expect::Text, "0"}, CallCase{"Trunc", {T("2")}, Expect::Error, kTruncError},
        CallCase{"StrToFloat", {T("55.55")}, Expect::Text, "55.55", kw_Float},
        CallCase{"StrToFloat", {T("-1.5E3")}, Expect::Text, "-1500"},
        CallCase{"StrToFloat", {T("1,5")}, Expect::Text, "0", kw_Float},  // absorbed
        CallCase{"StrToFloat", {T("abc")}, Expect::Text, "0"}, CallCase{"StrToFloat", {Null()}, Expect::Text, "0"},
        CallCase{"StrToFloat", {F(1.5)}, Expect::Error, kStrToFloatError},
        CallCase{"FormatFloat", {T("#,##0.#0"), F(9999.99)}, Expect::Text, "9,999.99", kw_Text},
        CallCase{"FormatFloat", {T("0.00"), I(7)}, Expect::Text, "7.00"},
        CallCase{"FormatFloat", {T(""), F(2.5)}, Expect::Text, "2.5"},
        CallCase{"FormatFloat", {T("0.00"), T("7")}, Expect::Error, kFormatFloatError},
        CallCase{"FormatFloat", {T("0.00")}, Expect::Error, kFormatFloatError},
        CallCase{"Random", {I(0)}, Expect::Text, "0", kw_Integer}, CallCase{"Random", {I(1)}, Expect::Text, "0"},
        CallCase{"Random", {I(-1)}, Expect::Text, "0"}, CallCase{"Random", {F(2.5)}, Expect::Error, kRandomError}));

// A negative bound works by its size, so -7 must give 0 to 6. If the draws are even, the chance
// that 500 of them miss one of the seven values is about 7 × (6/7)^500, too small to make the
// final check unreliable.
TEST(Random, StaysInRange) {
    std::set<int32_t> seen;
    for (int i = 0; i < 500; ++i) {
        Outcome o = invoke(u"Random", {I(-7)});
        ASSERT_FALSE(o.raised);
        int32_t r = o.value.GetInteger();
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 7);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 7u);
}

}  // namespace
}  // namespace kw::functions::testing
