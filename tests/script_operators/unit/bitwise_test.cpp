// AND, OR, XOR, NOT, the shifts and "#" over every working kind.
#include <cmath>
#include <vector>

#include "operator_cases.hpp"

namespace kw::script::testing {
namespace {

using namespace kw::values;

TEST(OperatorAndOrXor, ResultsByWorkingKind) {
    // Null depends on the operation: AND with null on either side gives null, while OR and XOR
    // give back the other operand in its own kind.
    const std::vector<ResultCase> cases = {
        {"and large ints", Op::And, L(12), L(10), kw_LargeInt, "8"},
        {"or large ints", Op::Or, L(12), L(10), kw_LargeInt, "14"},
        {"xor large ints", Op::Xor, L(12), L(10), kw_LargeInt, "6"},
        {"and integers", Op::And, I(-1), I(255), kw_Integer, "255"},
        {"xor integers", Op::Xor, I(-1), I(0), kw_Integer, "-1"},
        {"and booleans", Op::And, B(true), B(false), kw_Boolean, "F"},
        {"or booleans", Op::Or, B(true), B(false), kw_Boolean, "T"},
        {"xor booleans", Op::Xor, B(true), B(true), kw_Boolean, "F"},
        {"and floats rounds half to even", Op::And, F(2.5), F(3.5), kw_Float, "0"},  // 2 & 4
        {"or floats rounds half to even", Op::Or, F(2.5), F(3.5), kw_Float, "6"},
        {"xor float with large int", Op::Xor, F(6.4), L(3), kw_Float, "5"},
        {"and currency whole parts", Op::And, Cur(39000), L(2), kw_Currency, "2"},  // 3 & 2
        {"or currency whole parts", Op::Or, Cur(39000), L(4), kw_Currency, "7"},
        {"and date-time day counts", Op::And, D(6.6), L(3), kw_DateTime, "3"},  // 7 & 3
        {"and texts join", Op::And, T("a"), T("b"), kw_Text, "ab"},
        {"or texts join", Op::Or, T("a"), L(1), kw_Text, "a1"},
        {"and with null left", Op::And, N(), L(5), kw_Null, ""},
        {"and with null right", Op::And, L(5), N(), kw_Null, ""},
        {"or with null left", Op::Or, N(), L(5), kw_LargeInt, "5"},
        {"xor with null right", Op::Xor, L(5), N(), kw_LargeInt, "5"},
        // Prefix "^" is the same node with no left operand: the operand unchanged.
        {"prefix xor", Op::Xor, N(), T("x"), kw_Text, "x"},
    };
    // expectResult turns a KwError into a recorded failure under the row's label, so one bad row
    // does not stop the rows after it.
    for (const auto& c : cases) expectResult(c);
}

// Flipping the bits of a whole number n gives -n - 1, so 5 becomes -6. Float 2.5 is first rounded
// to 2 and gives -3, while Cur(19999), which is 1.9999, is cut to 1 and gives -2. The result keeps
// the operand's kind.
TEST(OperatorNot, ResultsByKind) {
    // The operand sits in y. Text is not read as a number but gets "!" put in front.
    const std::vector<ResultCase> cases = {
        {"large int", Op::Not, N(), L(0), kw_LargeInt, "-1"},
        {"integer", Op::Not, N(), I(5), kw_Integer, "-6"},
        {"boolean", Op::Not, N(), B(true), kw_Boolean, "F"},
        {"float of the rounded value", Op::Not, N(), F(2.5), kw_Float, "-3"},
        {"currency of the whole part", Op::Not, N(), Cur(19999), kw_Currency, "-2"},
        {"date-time of the rounded day count", Op::Not, N(), D(1.6), kw_DateTime, "-3"},
        {"text", Op::Not, N(), T("x"), kw_Text, "!x"},
        {"wide string keeps its kind", Op::Not, N(), W("x"), kw_WideString, "!x"},
        {"a left operand is ignored", Op::Not, L(100), B(false), kw_Boolean, "T"},
    };
    for (const auto& c : cases) expectResult(c);
}

// The count is masked to the width of the working kind: 65 & 63 = 1 for LargeInt and 33 & 31 = 1
// for Integer. Right shifts fill with zeros, so -1 shifted by 60 leaves four set bits, 15. An
// Integer left shift keeps the low 32 bits: 3 << 31 leaves just the top bit, -2147483648.
TEST(OperatorShift, ResultsByWorkingKind) {
    // Null is not symmetric: a null left operand gives null, but a null count leaves the left
    // operand as it was.
    const std::vector<ResultCase> cases = {
        {"left", Op::ShiftLeft, L(1), L(4), kw_LargeInt, "16"},
        {"count masked to 63", Op::ShiftLeft, L(1), L(65), kw_LargeInt, "2"},
        {"right is logical", Op::ShiftRight, L(-1), L(60), kw_LargeInt, "15"},
        {"integer right is logical on 32 bits", Op::ShiftRight, I(-1), I(28), kw_Integer, "15"},
        {"integer count masked to 31", Op::ShiftLeft, I(1), I(33), kw_Integer, "2"},
        {"integer left wraps", Op::ShiftLeft, I(3), I(31), kw_Integer, "-2147483648"},
        {"float of rounded values", Op::ShiftLeft, F(2.5), F(1.4), kw_Float, "4"},
        {"currency of whole parts", Op::ShiftLeft, Cur(15000), L(3), kw_Currency, "8"},
        {"date-time of rounded day counts", Op::ShiftRight, D(8.2), L(2), kw_DateTime, "2"},
        {"texts", Op::ShiftLeft, T("a"), T("b"), kw_Text, "a<<b"},
        {"text right", Op::ShiftRight, T("a"), L(1), kw_Text, "a>>1"},
        {"booleans xor", Op::ShiftLeft, B(true), B(false), kw_Boolean, "T"},
        {"null left", Op::ShiftLeft, N(), L(1), kw_Null, ""},
        {"null right", Op::ShiftRight, L(5), N(), kw_LargeInt, "5"},
    };
    for (const auto& c : cases) expectResult(c);
}

// The right operand becomes an integer code whose low 16 bits form one UTF-16 code unit, added
// after the left operand's text. 0x10041 is therefore cut to 0x41, "A".
TEST(OperatorCharacter, AppendsOneCodeUnit) {
    // Currency is rounded here, not cut as in AND and NOT: Cur(655000) is 65.5 and becomes 66,
    // "B".
    const std::vector<ResultCase> cases = {
        {"prefix gives the character", Op::Character, N(), L(65), kw_Text, "A"},
        {"appends to a text", Op::Character, T("x"), L(66), kw_Text, "xB"},
        {"integer code", Op::Character, T(""), I(67), kw_Text, "C"},
        {"low 16 bits of the code", Op::Character, N(), L(0x10041), kw_Text, "A"},
        {"code from text", Op::Character, N(), T("65"), kw_Text, "A"},
        {"code from an array's text", Op::Character, N(), Arr({L(6), L(5)}), kw_Text, "A"},
        {"float rounded half to even", Op::Character, N(), F(66.5), kw_Text, "B"},
        {"currency rounded half to even", Op::Character, N(), Cur(655000), kw_Text, "B"},
        {"left number read as text", Op::Character, L(1), L(66), kw_Text, "1B"},
        {"left record read as text", Op::Character, Rec({}), L(66), kw_Text, "()B"},
    };
    for (const auto& c : cases) expectResult(c);

    // Carriage return and line feed appended one after the other.
    const Value crlf = applyOperator(Op::Character, applyOperator(Op::Character, T("a"), L(13)), L(10));
    EXPECT_EQ(crlf.GetText(), u"a\r\n");
    // Booleans give the codes 0 (true) and 1 (false).
    EXPECT_EQ(applyOperator(Op::Character, N(), B(true)).GetText(), std::u16string(1, u'\0'));
    // These codes run opposite to the numeric reading in comparisons, where true equals 1.
    EXPECT_EQ(applyOperator(Op::Character, N(), B(false)).GetText(), std::u16string(1, u'\x01'));
    // A code unit that is half of a surrogate pair is stored as it is.
    EXPECT_EQ(applyOperator(Op::Character, N(), L(0xD800)).GetText(), std::u16string(1, u'\xD800'));
}

// The error class depends on the cause: EKwScript for kinds the operator does not accept,
// EInvalidOp for numbers out of range, EConvertError for text that is no integer. Cur(10000) SHL
// 62 fails although 1 << 62 fits in 64 bits, because the currency form multiplies it by 10000.
TEST(OperatorBitwise, Errors) {
    // AND, OR and XOR name the left kind first in their message, the shifts the right kind first.
    const std::vector<ErrorCase> cases = {
        {"xor of texts", Op::Xor, T("x"), T("y"), "EKwScript", "Can not execute Text XOR Text"},
        {"xor of text and number", Op::Xor, T("x"), L(1), "EKwScript", "Can not execute Text XOR LargeInt"},
        {"and of records", Op::And, Rec({}), Rec({}), "EKwScript", "Can not execute Record AND Record"},
        {"or of arrays", Op::Or, Arr({}), L(1), "EKwScript", "Can not execute Array OR LargeInt"},
        {"not of null", Op::Not, N(), N(), "EKwScript", "Can not negate Null"},
        {"not of a record", Op::Not, N(), Rec({}), "EKwScript", "Can not negate Record"},
        {"not of bytes", Op::Not, N(), Bytes("x"), "EKwScript", "Can not negate ByteArray"},
        {"shl names the right kind first", Op::ShiftLeft, L(1), Rec({}), "EKwScript",
         "Can not execute Record SHL LargeInt"},
        {"shr names the right kind first", Op::ShiftRight, Arr({}), L(1), "EKwScript",
         "Can not execute LargeInt SHR Array"},
        {"float beyond 64 bits", Op::And, F(1e300), L(1), "EInvalidOp", "Invalid floating point operation"},
        {"not of infinity", Op::Not, N(), F(HUGE_VAL), "EInvalidOp", "Invalid floating point operation"},
        {"currency shift overflow", Op::ShiftLeft, Cur(10000), L(62), "EInvalidOp", "Invalid floating point operation"},
        {"character of null", Op::Character, T("a"), N(), "EKwScript", "Can not get Integer from Null"},
        {"character of a record", Op::Character, N(), Rec({}), "EKwScript", "Can not get Integer from Record"},
        {"character of a cardinal", Op::Character, N(), C32(65), "EKwScript", "Can not get Integer from Cardinal"},
        {"character of non-numeric text", Op::Character, N(), T("abc"), "EConvertError",
         "'abc' is not a valid integer value"},
    };
    // Class name and message are compared exactly, so rewording a message breaks these rows.
    for (const auto& c : cases) expectError(c);
}

}  // namespace
}  // namespace kw::script::testing
