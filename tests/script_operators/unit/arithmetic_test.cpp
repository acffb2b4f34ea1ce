// Plus, minus, multiply, divide and modulo over every working kind, with the
// null rules, wrapping, rounding and division by zero.
#include <cstdint>
#include <limits>
#include <vector>

#include "operator_cases.hpp"

namespace kw::script::testing {
namespace {

using namespace kw::values;

// The ends of both integer ranges, where one more step shows whether a result wraps in 32 or 64
// bits.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Each row gives a label, the operator, the left and right operand, then the kind and text the
// result must have. The kind matters as much as the text: I(5) + L(2) must be a LargeInt 7, not an
// Integer 7.
TEST(OperatorPlus, ResultsByWorkingKind) {
    // Two Integers stay at 32 bits, so 2147483647 + 1 wraps to the lowest value; with one LargeInt
    // the sum is made in 64 bits. Currency counts ten-thousandths: Cur(15000) is 1.5, and 1.5 + 2
    // is 3.5. Two Booleans are or-ed, but TRUE beside a number counts as 1. Null gives the other
    // operand back in its own kind, even a record, which + refuses beside a number.
    const std::vector<ResultCase> cases = {
        {"large ints", Op::Plus, L(1), L(2), kw_LargeInt, "3"},
        {"integer wraps at 32 bits", Op::Plus, I(kMax32), I(1), kw_Integer, "-2147483648"},
        {"large int wraps at 64 bits", Op::Plus, L(kMax64), L(1), kw_LargeInt, "-9223372036854775808"},
        {"integer meets large int", Op::Plus, I(5), L(2), kw_LargeInt, "7"},
        {"large int meets float", Op::Plus, L(1), F(2.5), kw_Float, "3.5"},
        {"text then number", Op::Plus, T("a"), L(1), kw_Text, "a1"},
        {"number then text", Op::Plus, L(1), T("1"), kw_Text, "11"},
        {"text reads a record's text form", Op::Plus, T("r="), Rec({{"a", L(1)}}), kw_Text, "r=(a=1)"},
        {"string stays a string", Op::Plus, S("ab"), L(1), kw_String, "ab1"},
        {"wide string wins over text", Op::Plus, T("a"), W("b"), kw_WideString, "ab"},
        {"booleans or", Op::Plus, B(true), B(false), kw_Boolean, "T"},
        {"booleans or, both false", Op::Plus, B(false), B(false), kw_Boolean, "F"},
        {"boolean read as a number", Op::Plus, B(true), L(1), kw_LargeInt, "2"},
        {"currency", Op::Plus, Cur(15000), L(2), kw_Currency, "3.5"},
        {"date-time day counts", Op::Plus, D(2.25), L(1), kw_DateTime, "3.25"},
        {"null left gives the right", Op::Plus, N(), L(5), kw_LargeInt, "5"},
        {"null right gives the left", Op::Plus, T("x"), N(), kw_Text, "x"},
        {"null + record is the record", Op::Plus, N(), Rec({{"a", L(1)}}), kw_Record, "(a=1)"},
        {"both null", Op::Plus, N(), N(), kw_Null, ""},
    };
    for (const auto& c : cases) expectResult(c);
}

TEST(OperatorMinus, ResultsByWorkingKind) {
    // A null left operand means negation here, unlike in +: null - 5 is -5, while 5 - null stays
    // 5. Negating the lowest integer gives the same value again, as 2147483648 does not fit in 32
    // bits and wraps back. Two Booleans are xor-ed, so equal ones give F, and negating a Boolean
    // inverts it. Cur(10000) - Cur(1) is 1 - 0.0001.
    const std::vector<ResultCase> cases = {
        {"large ints", Op::Minus, L(7), L(10), kw_LargeInt, "-3"},
        {"integer wraps", Op::Minus, I(kMin32), I(1), kw_Integer, "2147483647"},
        {"floats", Op::Minus, F(1.5), F(0.25), kw_Float, "1.25"},
        {"currency", Op::Minus, Cur(10000), Cur(1), kw_Currency, "0.9999"},
        {"date-times", Op::Minus, D(5.5), D(2), kw_DateTime, "3.5"},
        {"texts joined with a dash", Op::Minus, T("a"), T("b"), kw_Text, "a-b"},
        {"booleans xor", Op::Minus, B(true), B(true), kw_Boolean, "F"},
        {"booleans xor, differing", Op::Minus, B(true), B(false), kw_Boolean, "T"},
        {"null left negates the right", Op::Minus, N(), L(5), kw_LargeInt, "-5"},
        {"null left negates a text", Op::Minus, N(), T("x"), kw_Text, "-x"},
        {"null right gives the left", Op::Minus, L(5), N(), kw_LargeInt, "5"},
        {"both null", Op::Minus, N(), N(), kw_Null, ""},
        // Prefix "-" is the same node with no left operand.
        {"negate integer", Op::Minus, N(), I(7), kw_Integer, "-7"},
        {"negate lowest integer wraps", Op::Minus, N(), I(kMin32), kw_Integer, "-2147483648"},
        {"negate lowest large int wraps", Op::Minus, N(), L(kMin64), kw_LargeInt, "-9223372036854775808"},
        {"negate float", Op::Minus, N(), F(2.5), kw_Float, "-2.5"},
        {"negate currency", Op::Minus, N(), Cur(1), kw_Currency, "-0.0001"},
        {"negate date-time", Op::Minus, N(), D(1.5), kw_DateTime, "-1.5"},
        {"negate boolean", Op::Minus, N(), B(true), kw_Boolean, "F"},
        {"negate string keeps its kind", Op::Minus, N(), S("x"), kw_String, "-x"},
    };
    for (const auto& c : cases) expectResult(c);
}

TEST(OperatorMultiply, ResultsByWorkingKind) {
    // Wrapping keeps the low bits: 65536 * 65537 is 4294967296 + 65536, and the low 32 bits leave
    // 65536. A currency product carries the scale twice and is divided by 10000 once: 15000 *
    // 15000 / 10000 is 22500, or 2.25. An exact half goes to the even neighbour: 1 * 5000 gives
    // 0.5 and becomes 0, while 3 * 5000 gives 1.5 and becomes 2, or 0.0002. Null on either side
    // gives null, unlike in plus and divide.
    const std::vector<ResultCase> cases = {
        {"large ints", Op::Multiply, L(6), L(7), kw_LargeInt, "42"},
        {"integer wraps", Op::Multiply, I(65536), I(65537), kw_Integer, "65536"},
        {"large int wraps", Op::Multiply, L(kMax64), L(2), kw_LargeInt, "-2"},
        {"float", Op::Multiply, F(2.5), L(2), kw_Float, "5"},
        {"currency is scaled back", Op::Multiply, Cur(15000), Cur(15000), kw_Currency, "2.25"},
        {"currency half rounds to even (down)", Op::Multiply, Cur(1), Cur(5000), kw_Currency, "0"},
        {"currency half rounds to even (up)", Op::Multiply, Cur(3), Cur(5000), kw_Currency, "0.0002"},
        {"currency negative half to even", Op::Multiply, Cur(-3), Cur(5000), kw_Currency, "-0.0002"},
        {"currency times integer", Op::Multiply, Cur(12345), L(3), kw_Currency, "3.7035"},
        {"date-times", Op::Multiply, D(1.5), L(2), kw_DateTime, "3"},
        {"texts", Op::Multiply, T("a"), T("b"), kw_Text, "a*b"},
        {"booleans and", Op::Multiply, B(true), B(false), kw_Boolean, "F"},
        {"booleans and, both true", Op::Multiply, B(true), B(true), kw_Boolean, "T"},
        {"null left", Op::Multiply, N(), L(5), kw_Null, ""},
        {"null right", Op::Multiply, L(5), N(), kw_Null, ""},
    };
    for (const auto& c : cases) expectResult(c);
}

TEST(OperatorDivide, ResultsByWorkingKind) {
    // / on integers is real division with a Float result, even for 0 / 5. DIV cuts toward zero on
    // integers, so -7 DIV 2 is -3, but on Float and Currency it gives the same quotient as /: 7.0
    // DIV 2 is 3.5. The lowest value by -1 has no result that fits, and plain C++ division leaves
    // it undefined, so it needs its own handling to wrap. A null divisor is not a zero: 5 / null
    // is 5 and raises nothing.
    const std::vector<ResultCase> cases = {
        {"real division of large ints", Op::Divide, L(7), L(2), kw_Float, "3.5"},
        {"real division of integers", Op::Divide, I(7), I(2), kw_Float, "3.5"},
        {"DIV of large ints", Op::IntDivide, L(7), L(2), kw_LargeInt, "3"},
        {"DIV truncates toward zero", Op::IntDivide, L(-7), L(2), kw_LargeInt, "-3"},
        {"DIV of integers", Op::IntDivide, I(7), I(2), kw_Integer, "3"},
        {"DIV lowest by -1 wraps", Op::IntDivide, L(kMin64), L(-1), kw_LargeInt, "-9223372036854775808"},
        {"DIV lowest integer by -1 wraps", Op::IntDivide, I(kMin32), I(-1), kw_Integer, "-2147483648"},
        {"float", Op::Divide, F(1), F(4), kw_Float, "0.25"},
        {"float DIV is a quotient", Op::IntDivide, F(7), L(2), kw_Float, "3.5"},
        {"currency rounds to ten-thousandths", Op::Divide, Cur(20000), Cur(30000), kw_Currency, "0.6667"},
        {"currency DIV as /", Op::IntDivide, Cur(100000), L(3), kw_Currency, "3.3333"},
        {"date-time", Op::Divide, D(3), L(2), kw_DateTime, "1.5"},
        {"texts", Op::Divide, T("a"), T("b"), kw_Text, "a/b"},
        {"texts DIV", Op::IntDivide, T("a"), L(2), kw_Text, "a/2"},
        {"booleans xor", Op::Divide, B(true), B(true), kw_Boolean, "F"},
        {"null left gives the right", Op::Divide, N(), L(5), kw_LargeInt, "5"},
        {"null right gives the left", Op::Divide, L(5), N(), kw_LargeInt, "5"},
        {"zero by a number", Op::Divide, L(0), L(5), kw_Float, "0"},
    };
    for (const auto& c : cases) expectResult(c);
}

TEST(OperatorModulo, ResultsByWorkingKind) {
    // The remainder takes the sign of the dividend: -7 is -3 * 2 - 1, and 7 is -3 * -2 + 1. The
    // lowest value by -1 has remainder 0, yet the C++ % is undefined there, as the quotient does
    // not fit. Currency works in ten-thousandths: -75001 by 20000 leaves -15001, or -1.5001.
    const std::vector<ResultCase> cases = {
        {"sign of the dividend", Op::Modulo, L(-7), L(2), kw_LargeInt, "-1"},
        {"positive dividend, negative divisor", Op::Modulo, L(7), L(-2), kw_LargeInt, "1"},
        {"integers", Op::Modulo, I(17), I(5), kw_Integer, "2"},
        {"lowest by -1", Op::Modulo, L(kMin64), L(-1), kw_LargeInt, "0"},
        {"lowest integer by -1", Op::Modulo, I(kMin32), I(-1), kw_Integer, "0"},
        {"float", Op::Modulo, F(7.5), L(2), kw_Float, "1.5"},
        {"negative float", Op::Modulo, F(-7.5), L(2), kw_Float, "-1.5"},
        {"currency", Op::Modulo, Cur(75000), L(2), kw_Currency, "1.5"},
        {"negative currency", Op::Modulo, Cur(-75001), L(2), kw_Currency, "-1.5001"},
        {"date-time", Op::Modulo, D(7.5), L(2), kw_DateTime, "1.5"},
        {"texts", Op::Modulo, T("a"), T("b"), kw_Text, "a%b"},
        {"booleans xor", Op::Modulo, B(false), B(true), kw_Boolean, "T"},
        {"null left gives the right", Op::Modulo, N(), L(3), kw_LargeInt, "3"},
    };
    for (const auto& c : cases) expectResult(c);
}

TEST(OperatorArithmetic, UnsupportedKindsAndDivisionByZero) {
    // Messages with two kinds name the left operand first, except for subtraction, where the right
    // one comes first. A zero divisor raises EDivByZero for DIV and MOD on integers, and
    // EZeroDivide for / and for MOD on Float and Currency, so L(7) by zero fails differently under
    // IntDivide and Divide. A Cardinal is refused even beside an Integer.
    const std::vector<ErrorCase> cases = {
        {"add record", Op::Plus, Rec({}), L(1), "EKwScript", "Can not add Record to LargeInt"},
        {"add cardinal", Op::Plus, C32(1), I(1), "EKwScript", "Can not add Cardinal to Integer"},
        {"add byte arrays", Op::Plus, Bytes("a"), Bytes("b"), "EKwScript", "Can not add ByteArray to ByteArray"},
        {"subtract names Y first", Op::Minus, Arr({L(1)}), L(1), "EKwScript", "Can not subtract LargeInt from Array"},
        {"negate record", Op::Minus, N(), Rec({}), "EKwScript", "Can not negate Record"},
        {"multiply", Op::Multiply, L(1), Rec({}), "EKwScript", "Can not multiply LargeInt and Record"},
        {"divide", Op::Divide, Rec({}), L(1), "EKwScript", "Can not divide Record by LargeInt"},
        {"DIV", Op::IntDivide, Rec({}), L(1), "EKwScript", "Can not divide Record by LargeInt"},
        {"modulo", Op::Modulo, Rec({}), L(1), "EKwScript", "Can not execute Record MOD LargeInt"},
        {"DIV by zero", Op::IntDivide, L(7), L(0), "EDivByZero", "Division by zero"},
        {"integer DIV by zero", Op::IntDivide, I(7), I(0), "EDivByZero", "Division by zero"},
        {"MOD by zero", Op::Modulo, L(7), L(0), "EDivByZero", "Division by zero"},
        {"real division of integers by zero", Op::Divide, L(7), L(0), "EZeroDivide", "Floating point division by zero"},
        {"float by zero", Op::Divide, F(1), F(0), "EZeroDivide", "Floating point division by zero"},
        {"float MOD by zero", Op::Modulo, F(1), L(0), "EZeroDivide", "Floating point division by zero"},
        {"currency by zero", Op::Divide, Cur(1), Cur(0), "EZeroDivide", "Floating point division by zero"},
        {"currency MOD by zero", Op::Modulo, Cur(1), L(0), "EZeroDivide", "Floating point division by zero"},
        {"date-time by zero", Op::Divide, D(1), L(0), "EZeroDivide", "Floating point division by zero"},
    };
    for (const auto& c : cases) expectError(c);
}

TEST(OperatorArithmetic, OperandsReadInTheWorkingKindRaiseTheirConversionErrors) {
    // A Boolean meeting a date-time is read as a date-time, which it has no form of.
    try {
        // The working kind here is date-time, so + itself is allowed; the error comes from reading
        // the Boolean in that kind, and so names the value class instead of saying "Can not add".
        applyOperator(Op::Plus, B(true), D(1));
        ADD_FAILURE() << "no error";
    } catch (const KwError& e) {
        EXPECT_EQ(std::string(e.what()), "Can not convert TKwBooleanValue to TDateTime.");
    }
}

TEST(OperatorPlus, AppendingToASharedTextLeavesTheOriginalUnchanged) {
    const Value original = T("ab");
    // original still holds the text during the call, so an append made in place would show up in
    // it.
    const Value sum = applyOperator(Op::Plus, original, T("c"));
    EXPECT_EQ(utf16ToUtf8(sum.GetText()), "abc");
    EXPECT_EQ(utf16ToUtf8(original.GetText()), "ab");
    // The same text on both sides.
    const Value twice = applyOperator(Op::Plus, original, original);
    EXPECT_EQ(utf16ToUtf8(twice.GetText()), "abab");
    EXPECT_EQ(utf16ToUtf8(original.GetText()), "ab");
}

TEST(OperatorPlus, RepeatedAppendOfAnUnsharedTextBuildsTheWholeText) {
    Value s = T("");
    // std::move hands the text to the operator, so that s does not hold it as well while it is
    // appended to; the result is then assigned back. Even rounds add "a" and odd rounds "b".
    for (int i = 0; i < 1000; ++i) s = applyOperator(Op::Plus, std::move(s), T(i % 2 ? "b" : "a"));
    const std::u16string text = s.GetText();
    ASSERT_EQ(text.size(), 1000u);
    EXPECT_EQ(text.substr(0, 4), u"abab");
    // Rounds 996 to 999 add a, b, a, b, so the pattern must still be in step at the end.
    EXPECT_EQ(text.substr(996), u"abab");
}

}  // namespace
}  // namespace kw::script::testing
