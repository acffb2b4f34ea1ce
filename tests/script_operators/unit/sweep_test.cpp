// Every operation over every pair of sample values of all kinds: each either
// fails with a KwError or gives a result of the kind the operation promises
// (the working kind, Float for a real division of integers, Boolean for a
// comparison, Text for "#", the left operand or null for keep-if).
#include <cmath>
#include <limits>
#include <vector>

#include "operator_cases.hpp"

namespace kw::script::testing {
namespace {

using namespace kw::values;

std::vector<Value> sampleValues() {
    const double inf = std::numeric_limits<double>::infinity();
    return {
        N(),
        L(0),
        L(-3),
        L(std::numeric_limits<int64_t>::min()),
        I(7),
        I(std::numeric_limits<int32_t>::min()),
        I(0),
        C32(5),
        F(2.5),
        F(-0.0),
        F(std::nan("")),
        F(inf),
        F(1e300),
        F(9223372036854775808.0),
        F(-9223372036854775808.0),
        L(std::numeric_limits<int64_t>::max()),
        I(-1),
        Cur(std::numeric_limits<int64_t>::min()),
        Cur(std::numeric_limits<int64_t>::max()),
        Cur(-15000),
        Cur(0),
        D(45000.5),
        D(0),
        B(true),
        B(false),
        T(""),
        T("12"),
        T("abc"),
        S("x"),
        W("y"),
        Bytes("ab"),
        Value::ByteStream("xy", 1),
        Value::VarName(u"v"),
        Value::Exception(3, u"boom"),
        Rec({{"a", L(1)}}),
        Arr({L(1), T("a")}),
        Arr({}),
        Value::NewDataSet(),
        Value::NewFunction(u"f"),
    };
}

constexpr Op kOperations[] = {
    Op::Plus,      Op::Minus,   Op::Multiply,     Op::Divide,    Op::IntDivide, Op::Modulo,         Op::And,
    Op::Or,        Op::Xor,     Op::Not,          Op::Character, Op::ShiftLeft, Op::ShiftRight,     Op::Less,
    Op::LessEqual, Op::Greater, Op::GreaterEqual, Op::Equal,     Op::NotEqual,  Op::KeepNotGreater, Op::KeepNotLess,
};

bool isComparison(Op op) { return op >= Op::Less && op <= Op::NotEqual; }

// The kind a successful result must have.
Kind promisedKind(Op op, const Value& x, const Value& y, const Value& result) {
    if (isComparison(op)) return kw_Boolean;
    if (op == Op::Character) return kw_Text;
    if (op == Op::Not) return y.kind();
    if (op == Op::KeepNotGreater || op == Op::KeepNotLess) return result.isNull() ? kw_Null : x.kind();
    // Null rules: an absent operand gives the other, or null.
    if (x.isNull() || y.isNull()) {
        if (op == Op::Multiply || op == Op::And) return kw_Null;
        if (op == Op::ShiftLeft || op == Op::ShiftRight) return x.isNull() ? kw_Null : x.kind();
        if (op == Op::Minus && x.isNull()) return y.kind();  // negation keeps the kind
        return x.isNull() ? y.kind() : x.kind();
    }
    const Kind wk = kwCombineTypes(x.kind(), y.kind());
    if (op == Op::Divide && (wk == kw_Integer || wk == kw_LargeInt)) return kw_Float;
    return wk;
}

TEST(OperatorSweep, EveryResultHasThePromisedKindOrFailsWithAKwError) {
    const std::vector<Value> values = sampleValues();
    int succeeded = 0, failed = 0;
    for (Op op : kOperations) {
        for (const Value& x : values) {
            for (const Value& y : values) {
                SCOPED_TRACE(std::string("op ") + std::to_string(int(op)) + " x " + utf16ToUtf8(kwTypeName(x.kind())) +
                             " y " + utf16ToUtf8(kwTypeName(y.kind())));
                try {
                    const Value r = applyOperator(op, x, y);
                    EXPECT_EQ(utf16ToUtf8(kwTypeName(r.kind())), utf16ToUtf8(kwTypeName(promisedKind(op, x, y, r))));
                    ++succeeded;
                } catch (const KwError&) {
                    ++failed;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "not a KwError: " << e.what();
                }
            }
        }
    }
    // Both outcomes occur across the sample (a sweep where everything fails or
    // nothing does would test nothing).
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

TEST(OperatorSweep, OperandsAreNotChanged) {
    // Results never write through to the operands, even when a text operand is
    // shared with the caller.
    const std::vector<Value> values = sampleValues();
    for (Op op : kOperations) {
        for (const Value& x : values) {
            for (const Value& y : values) {
                const std::u16string xBefore = x.toCode(), yBefore = y.toCode();
                try {
                    (void)applyOperator(op, x, y);
                } catch (const KwError&) {
                }
                EXPECT_EQ(x.toCode(), xBefore);
                EXPECT_EQ(y.toCode(), yBefore);
            }
        }
    }
}

}  // namespace
}  // namespace kw::script::testing
