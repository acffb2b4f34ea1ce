// Ordering and equality comparisons, the null order, content equality of
// structured values, and the keep-if operators ":<" and ":>".
#include <cmath>
#include <limits>
#include <vector>

#include "operator_cases.hpp"

namespace kw::script::testing {
namespace {

using namespace kw::values;

// One comparison and its expected outcome.
struct CompareCase {
    const char* what;
    Op op;
    // x is the left operand; swapping the two changes the outcome of the ordering operations.
    Value x, y;
    // Both ways of running the comparison, compareValues and applyOperator, must give this
    // outcome.
    bool expected;
};

// Values of different kinds are first brought to a common one: Integer 1 equals LargeInt 1, and
// LargeInt 1 is less than Float 1.5. A number that meets a text is compared as text, so 10 > "9"
// is false because "1" sorts before "9". Text order goes by code unit, which puts "A" before "a".
TEST(OperatorCompare, OutcomesAcrossKinds) {
    // NaN is unordered, so = and < give false even against itself and <> gives true.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Inside records the kind counts as well as the value: a field holding Integer 1 differs from
    // one holding LargeInt 1, although the bare values compare equal. Field order and the case of
    // field names count too. Null is distinct from empty text, which sorts after it.
    const std::vector<CompareCase> cases = {
        {"less", Op::Less, L(1), L(2), true},
        {"not less", Op::Less, L(2), L(1), false},
        {"less or equal at equality", Op::LessEqual, L(2), L(2), true},
        {"greater", Op::Greater, L(3), L(2), true},
        {"greater or equal", Op::GreaterEqual, L(1), L(2), false},
        {"equal", Op::Equal, L(2), L(2), true},
        {"not equal", Op::NotEqual, L(2), L(2), false},
        {"integers", Op::Less, I(-5), I(3), true},
        {"integer and large int", Op::Equal, I(1), L(1), true},
        {"large int and float", Op::Equal, L(1), F(1.0), true},
        {"large int read as float", Op::Less, L(1), F(1.5), true},
        {"boolean read as a number", Op::Equal, B(true), L(1), true},
        {"false before true", Op::Less, B(false), B(true), true},
        {"currency", Op::Greater, Cur(15000), Cur(12500), true},
        {"currency and large int", Op::Equal, Cur(20000), L(2), true},
        {"date-times", Op::Less, D(1.25), D(1.5), true},
        {"code units: upper before lower", Op::Less, T("A"), T("a"), true},
        {"texts compare case-sensitively", Op::Equal, T("a"), T("A"), false},
        {"identical texts", Op::Equal, T("abc"), T("abc"), true},
        {"prefix is smaller", Op::Less, T("ab"), T("abc"), true},
        {"number meets text: compared as text", Op::Greater, L(10), T("9"), false},
        {"text meets number", Op::Equal, T("10"), L(10), true},
        {"string and wide string", Op::Equal, S("x"), W("x"), true},
        {"NaN is not equal to itself", Op::Equal, F(nan), F(nan), false},
        {"NaN is unequal to itself", Op::NotEqual, F(nan), F(nan), true},
        {"NaN is not less", Op::Less, F(nan), F(1), false},
        // Null is smaller than every other value and equal only to null.
        {"null < x", Op::Less, N(), L(5), true},
        {"null <= x", Op::LessEqual, N(), L(-5), true},
        {"null > x", Op::Greater, N(), L(-5), false},
        {"x < null", Op::Less, L(-5), N(), false},
        {"x > null", Op::Greater, T(""), N(), true},
        {"x >= null", Op::GreaterEqual, L(0), N(), true},
        {"null = null", Op::Equal, N(), N(), true},
        {"null < null", Op::Less, N(), N(), false},
        {"null >= null", Op::GreaterEqual, N(), N(), true},
        {"null <> x", Op::NotEqual, N(), L(0), true},
        {"null = empty text", Op::Equal, N(), T(""), false},
        {"null <> null", Op::NotEqual, N(), N(), false},
        // Structured values compare by content for = and <>.
        {"equal records", Op::Equal, Rec({{"a", L(1)}, {"b", T("x")}}), Rec({{"a", L(1)}, {"b", T("x")}}), true},
        {"records differing in a value", Op::Equal, Rec({{"a", L(1)}}), Rec({{"a", L(2)}}), false},
        {"records differing in a value's kind", Op::Equal, Rec({{"a", L(1)}}), Rec({{"a", I(1)}}), false},
        {"field names spelled differently", Op::Equal, Rec({{"a", L(1)}}), Rec({{"A", L(1)}}), false},
        {"fields in another order", Op::NotEqual, Rec({{"a", L(1)}, {"b", L(2)}}), Rec({{"b", L(2)}, {"a", L(1)}}),
         true},
        {"equal arrays", Op::Equal, Arr({L(1), T("a")}), Arr({L(1), T("a")}), true},
        {"arrays in another order", Op::NotEqual, Arr({L(1), L(2)}), Arr({L(2), L(1)}), true},
        {"nested containers", Op::Equal, Arr({Rec({{"a", Arr({L(1)})}})}), Arr({Rec({{"a", Arr({L(1)})}})}), true},
        {"record and array", Op::Equal, Rec({}), Arr({}), false},
        {"record and number", Op::NotEqual, Rec({}), L(1), true},
        {"equal byte arrays", Op::Equal, Bytes("ab"), Bytes("ab"), true},
        {"cardinal and integer differ in kind", Op::Equal, C32(5), I(5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_EQ(compareValues(c.op, c.x, c.y), c.expected);
            // The operator path must wrap the same outcome in a Boolean value, so the two entry
            // points cannot drift apart unnoticed.
            const Value v = applyOperator(c.op, c.x, c.y);
            EXPECT_EQ(v.kind(), kw_Boolean);
            EXPECT_EQ(v.rawBoolean(), c.expected);
        } catch (const KwError& e) {
            // Recording the error here lets the loop go on to the remaining rows; an escaping
            // exception would end the whole test.
            ADD_FAILURE() << "unexpected " << e.className() << ": " << e.what();
        }
    }
}

// The comparison only decides whether the left operand survives: 5 with limit 9 passes "not
// greater" and comes back, 9 with limit 5 gives null. Equality keeps the operand. The result is
// not converted to the working kind, so Integer 5 tested against Float 9.5 stays an Integer.
TEST(OperatorKeepIf, KeepsTheLeftOperandOrGivesNull) {
    // The null order does not apply here: 5 is not less than null, yet a null right operand still
    // gives null.
    const std::vector<ResultCase> cases = {
        {"not greater keeps", Op::KeepNotGreater, L(5), L(9), kw_LargeInt, "5"},
        {"greater gives null", Op::KeepNotGreater, L(9), L(5), kw_Null, ""},
        {"equal keeps", Op::KeepNotGreater, L(5), L(5), kw_LargeInt, "5"},
        {"not less keeps", Op::KeepNotLess, L(9), L(5), kw_LargeInt, "9"},
        {"less gives null", Op::KeepNotLess, L(5), L(9), kw_Null, ""},
        {"the left operand keeps its own kind", Op::KeepNotGreater, I(5), F(9.5), kw_Integer, "5"},
        {"texts", Op::KeepNotGreater, T("b"), T("a"), kw_Null, ""},
        {"texts kept", Op::KeepNotLess, T("b"), T("a"), kw_Text, "b"},
        {"null left", Op::KeepNotGreater, N(), L(5), kw_Null, ""},
        {"null right", Op::KeepNotLess, L(5), N(), kw_Null, ""},
    };
    for (const auto& c : cases) expectResult(c);
}

// Records, arrays and byte arrays can be tested for equality but have no order, so an ordering
// operation raises an error rather than returning false. The keep-if operators depend on an order
// and fail with the same message. Cardinal with Integer behaves alike: "=" gives false, ordering
// them is an error.
TEST(OperatorCompare, UnorderedKindsFailToOrder) {
    const std::vector<ErrorCase> cases = {
        {"records", Op::Less, Rec({}), Rec({}), "EKwScript", "Can not compare Record and Record"},
        {"record and number", Op::GreaterEqual, Rec({}), L(1), "EKwScript", "Can not compare Record and LargeInt"},
        {"arrays", Op::Greater, Arr({}), Arr({}), "EKwScript", "Can not compare Array and Array"},
        {"byte arrays", Op::LessEqual, Bytes("a"), Bytes("b"), "EKwScript", "Can not compare ByteArray and ByteArray"},
        {"keep-if of records", Op::KeepNotGreater, Rec({}), Rec({}), "EKwScript", "Can not compare Record and Record"},
        {"keep-if of cardinal", Op::KeepNotLess, C32(1), I(1), "EKwScript", "Can not compare Cardinal and Integer"},
    };
    for (const auto& c : cases) expectError(c);
}

}  // namespace
}  // namespace kw::script::testing
