// The operators of the script language: arithmetic, text, bitwise, shifts,
// comparisons, keep-if (":<", ":>") and character ("#").
//
// The compiler resolves the operator text of every "?" node once, with
// resolveOperator(), and stores the Op in the tree; the executor evaluates the
// operands (left first), collapses them, and calls applyOperator() with no string
// work per step. Compound assignments ("+=", "*=", ...) resolve with
// resolveAssignment() and apply their own operator through applyBinary().
//
// Every operation first applies its null rules, then combines the two operand
// kinds into one working kind (kwCombineTypes), reads both operands in that kind
// with the value model's conversions and makes the result in that kind. Failures
// raise kw::values::KwError: the fixed "Can not ..." texts as class
// "EKwScript", conversion failures as the value model raises them, division by
// zero as "EDivByZero" ("Division by zero") for DIV, "\" and MOD on the integer
// kinds and as "EZeroDivide" ("Floating point division by zero") for every real
// division or modulo ("/" on integers included), and a number that has no 64-bit
// integer reading (NaN, infinities, huge values; a currency result beyond its
// range) as "EInvalidOp" ("Invalid floating point operation"). Integer and
// LargeInt arithmetic wraps; the one overflowing quotient (lowest / -1) wraps too.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::script {

enum class Op : uint8_t {
    Plus,            // "+"
    Minus,           // "-"; as a prefix: negation
    Multiply,        // "*"
    Divide,          // "/": real division for the integer kinds
    IntDivide,       // "\", "DIV": truncated division for the integer kinds
    Modulo,          // "%", "MOD"
    And,             // "&", "&&", "AND"
    Or,              // "|", "||", "OR"
    Xor,             // "^", "XOR"; as a prefix: the operand unchanged
    Not,             // "!", "NOT" (applies to the right operand only)
    Character,       // "#"
    ShiftLeft,       // "<<", "SHL"
    ShiftRight,      // ">>", "SHR"
    Less,            // "<"
    LessEqual,       // "<="
    Greater,         // ">"
    GreaterEqual,    // ">="
    Equal,           // "=", "=="
    NotEqual,        // "!=", "<>"
    KeepNotGreater,  // ":<": the left operand if it is <= the right one, else null
    KeepNotLess,     // ":>": the left operand if it is >= the right one, else null
    Property,        // ".": property paths, evaluated by the executor
    New,             // "NEW": evaluated by the executor
    Assign,          // ":=" (only from resolveAssignment)
    Unknown,         // anything else: "Function \"F\" not found" at run time
};

// The operation named by an operator text, compared ignoring ASCII case
// ("div" is IntDivide). Unknown for every other text (":", "IN", "IS", "RAISE",
// "=<", "=>", "><", "#=", ...).
Op resolveOperator(std::u16string_view text) noexcept;

// The operation of an assignment operator: Assign for ":=", the binary operation
// for the compound forms ("+=" Plus, "-=" Minus, "*=" Multiply, "/=" Divide,
// "\=" IntDivide, "%=" Modulo, "&=" And, "|=" Or, "^=" Xor); Unknown otherwise.
Op resolveAssignment(std::u16string_view text) noexcept;

// Raises the run-time error of an operator that names no operation:
// EKwScript "Function \"F\" not found", F the text upper-cased (ASCII).
[[noreturn]] void raiseUnknownOperator(std::u16string_view text);

// Evaluates a "?" node's operation on its evaluated operands. A missing operand
// (the left one of a prefix form, NOT) is passed as null; Not reads only y.
// Op must not be Property, New, Assign or Unknown (the executor handles those;
// they raise an internal error here). x is taken by value so that a text on the
// left that nobody else shares is appended to in place.
kw::values::Value applyOperator(Op op, kw::values::Value x, const kw::values::Value& y);

// The binary form of op (every Op from Plus to KeepNotLess; Not reads only y).
kw::values::Value applyBinary(Op op, kw::values::Value x, const kw::values::Value& y);

// The prefix forms: Minus (negation), Xor (unchanged), Not, Character.
kw::values::Value applyPrefix(Op op, const kw::values::Value& y);

// The arithmetic of applyIntegerFast() on payloads: +, -, *, DIV and MOD wrapping on 64
// bits. Returns false for other operators and for a zero or -1 divisor.
[[gnu::always_inline]] inline bool integerArithmetic(Op op, int64_t a, int64_t b, uint64_t& r) {
    switch (op) {
        case Op::Plus: r = uint64_t(a) + uint64_t(b); return true;
        case Op::Minus: r = uint64_t(a) - uint64_t(b); return true;
        case Op::Multiply: r = uint64_t(a) * uint64_t(b); return true;
        case Op::IntDivide:
            if (b == 0 || b == -1) return false;
            r = uint64_t(a / b);
            return true;
        case Op::Modulo:
            if (b == 0 || b == -1) return false;
            r = uint64_t(a % b);
            return true;
        default: return false;
    }
}

// The payloads of Integer and LargeInt operands (script literals are LargeInt, FOR
// variables Integer); false for other kinds.
[[gnu::always_inline]] inline bool integerPayloads(const kw::values::Value& x, const kw::values::Value& y, int64_t& a,
                                                   int64_t& b, bool& large) {
    const auto kx = x.kind(), ky = y.kind();
    const bool xLarge = kx == kw::values::kw_LargeInt, yLarge = ky == kw::values::kw_LargeInt;
    if (!(xLarge || kx == kw::values::kw_Integer) || !(yLarge || ky == kw::values::kw_Integer)) return false;
    a = xLarge ? x.rawLargeInt() : x.rawInteger();
    b = yLarge ? y.rawLargeInt() : y.rawInteger();
    large = xLarge || yLarge;
    return true;
}

// +, -, *, DIV and MOD of two integer operands computed on the payloads, with the
// results of applyOperator (wrapping arithmetic; two Integers stay 32-bit). Returns
// false, leaving `out` alone, when the general path must decide (other kinds, other
// operators, a zero or -1 divisor). `out` must hold no heap object (null or a number,
// possibly x or y themselves): it is written over without a release.
[[gnu::always_inline]] inline bool applyIntegerArithmetic(Op op, const kw::values::Value& x, const kw::values::Value& y,
                                                          kw::values::Value& out) {
    using kw::values::Value;
    int64_t a, b;
    bool large;
    uint64_t r;
    if (!integerPayloads(x, y, a, b, large) || !integerArithmetic(op, a, b, r)) [[unlikely]]
        return false;
    if (large) ::new (&out) Value(Value::LargeInt(int64_t(r)));
    else ::new (&out) Value(Value::Integer(int32_t(uint32_t(r))));
    return true;
}

// applyIntegerArithmetic() and the comparisons, computed on the payloads with the
// results of applyOperator; the same rules for `out`.
[[gnu::always_inline]] inline bool applyIntegerFast(Op op, const kw::values::Value& x, const kw::values::Value& y,
                                                    kw::values::Value& out) {
    using kw::values::Value;
    int64_t a, b;
    bool large;
    if (!integerPayloads(x, y, a, b, large)) return false;
    auto set = [&out](Value v) { ::new (&out) Value(std::move(v)); };
    switch (op) {
        case Op::Less: set(Value::Boolean(a < b)); return true;
        case Op::LessEqual: set(Value::Boolean(a <= b)); return true;
        case Op::Greater: set(Value::Boolean(a > b)); return true;
        case Op::GreaterEqual: set(Value::Boolean(a >= b)); return true;
        case Op::Equal: set(Value::Boolean(a == b)); return true;
        case Op::NotEqual: set(Value::Boolean(a != b)); return true;
        default: break;
    }
    uint64_t r;
    if (!integerArithmetic(op, a, b, r)) return false;
    set(large ? Value::LargeInt(int64_t(r)) : Value::Integer(int32_t(uint32_t(r))));
    return true;
}

// Whether "x op y" is "x + y" joining texts that a caller may write out itself instead
// of making the value: x of a text kind, y of a text kind or an Integer or LargeInt,
// and a text kind as the working kind (the result applyOperator gives is then the
// text of x followed by the text of y).
inline bool joinsAsText(Op op, const kw::values::Value& x, const kw::values::Value& y) noexcept {
    // With x of a text kind the working kind is always one (see kwCombineTypes).
    const auto ky = y.kind();
    return op == Op::Plus && x.isText() &&
           (y.isText() || ky == kw::values::kw_Integer || ky == kw::values::kw_LargeInt);
}

// Single operations, for callers that know which one they need.
kw::values::Value negate(const kw::values::Value& y);      // prefix "-"
kw::values::Value logicalNot(const kw::values::Value& y);  // "!", NOT
// The outcome of a comparison Op (Less ... NotEqual) with the null rules.
bool compareValues(Op op, const kw::values::Value& x, const kw::values::Value& y);

}  // namespace kw::script
