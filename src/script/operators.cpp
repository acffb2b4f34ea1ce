// The script operators. Each operation is one function: null rules first, then
// the working kind, then one case per kind that the operation supports. The
// number kinds read their inline payload directly when the operand already has
// the working kind, so integer and float arithmetic allocates nothing.
#include "operators.hpp"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "kw/values/error.hpp"
#include "kw/values/kinds.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "script_errors.hpp"

namespace kw::script {

using kw::values::Kind;
using kw::values::KwCurrency;
using kw::values::Value;
using namespace kw::values;  // kind constants kw_*

namespace {

// ---- errors ------------------------------------------------------------------

std::u16string kindName(Kind k) { return std::u16string(kwTypeName(k)); }

// "Can not ..." for an operation whose working kind it does not support. The
// names are those of the operands' own kinds.
[[noreturn]] void raiseUnsupported(Op op, Kind x, Kind y) {
    // A throw in each case ends the switch, which is why no case has a break. Both names are built
    // before the switch, so they come from the kinds passed in; callers pass x.kind() and y.kind()
    // rather than the working kind, and must do so before x is moved from.
    const std::u16string a = kindName(x), b = kindName(y);
    switch (op) {
        case Op::Plus: raiseScript(u"Can not add " + a + u" to " + b);
        case Op::Minus: raiseScript(u"Can not subtract " + b + u" from " + a);
        case Op::Multiply: raiseScript(u"Can not multiply " + a + u" and " + b);
        case Op::Divide:
        case Op::IntDivide: raiseScript(u"Can not divide " + a + u" by " + b);
        case Op::Modulo: raiseScript(u"Can not execute " + a + u" MOD " + b);
        case Op::And: raiseScript(u"Can not execute " + a + u" AND " + b);
        case Op::Or: raiseScript(u"Can not execute " + a + u" OR " + b);
        case Op::Xor: raiseScript(u"Can not execute " + a + u" XOR " + b);
        // The shifts name the right operand's kind first.
        case Op::ShiftLeft: raiseScript(u"Can not execute " + b + u" SHL " + a);
        case Op::ShiftRight: raiseScript(u"Can not execute " + b + u" SHR " + a);
        // The ordering comparisons and both keep-if operators share this message, so for them the
        // text does not tell which operator was used.
        default: raiseScript(u"Can not compare " + a + u" and " + b);
    }
}

[[noreturn]] void raiseCannotNegate(Kind k) { raiseScript(u"Can not negate " + kindName(k)); }

// Integer division or modulo by zero.
[[noreturn]] void raiseIntDivByZero() { kw::values::raiseUtf8("EDivByZero", "Division by zero"); }
// Real division (and the real modulo) by zero.
[[noreturn]] void raiseFloatDivByZero() { kw::values::raiseUtf8("EZeroDivide", "Floating point division by zero"); }
// A number that has no 64-bit integer reading.
[[noreturn]] void raiseInvalidOp() { kw::values::raiseUtf8("EInvalidOp", "Invalid floating point operation"); }

// ---- operand reading in the working kind -----------------------------------------

bool readBoolean(const Value& v) { return v.kind() == kw_Boolean ? v.rawBoolean() : v.GetBoolean(); }
// This reader and its neighbours take the inline payload when the kind already matches and
// otherwise go through the value model's conversion, which may raise. The raw accessors do not
// convert, so the kind test has to come first.
int32_t readInteger(const Value& v) { return v.kind() == kw_Integer ? v.rawInteger() : v.GetInteger(); }
int64_t readLargeInt(const Value& v) { return v.kind() == kw_LargeInt ? v.rawLargeInt() : v.GetLargeInt(); }
double readFloat(const Value& v) { return v.kind() == kw_Float ? v.rawFloat() : v.GetFloat(); }
// A currency is handled as its scaled 64-bit integer, the amount times KwCurrency::kScale, and its
// payload is read through rawLargeInt(). Code that uses this result has to keep track of how many
// factors of the scale it carries.
int64_t readCurrency(const Value& v) { return v.kind() == kw_Currency ? v.rawLargeInt() : v.GetCurrency().scaled; }
double readDateTime(const Value& v) { return v.kind() == kw_DateTime ? v.rawFloat() : v.GetDateTime(); }

// Equal kinds are their own working kind, so kwCombineTypes() is consulted only for mixed
// operands. The operations test for null before they call this.
Kind workingKind(const Value& x, const Value& y) noexcept {
    return x.kind() == y.kind() ? x.kind() : kwCombineTypes(x.kind(), y.kind());
}

// ---- integer helpers ------------------------------------------------------------

// Wrapping 32- and 64-bit arithmetic (two's complement, no undefined behaviour).
int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int64_t add64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t sub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t mul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// Truncated quotient and remainder with the sign of the dividend; the one
// overflowing quotient (MIN / -1) wraps to MIN.
template <class T>
T truncDiv(T a, T b) {
    // Zero is tested before the division, which would otherwise be undefined. With ordinary
    // operands the quotient is cut toward zero: -7 and 2 give -3, not -4.
    if (b == 0) raiseIntDivByZero();
    // Dividing the lowest value by -1 overflows, which is undefined and traps on some processors.
    // Negating as unsigned gives the same result for every other dividend and leaves the lowest
    // value as it is.
    if (b == -1) return T(-std::make_unsigned_t<T>(a));
    return a / b;
}
template <class T>
T truncMod(T a, T b) {
    if (b == 0) raiseIntDivByZero();
    // The remainder by -1 is 0 for every dividend, but computing it with % is undefined for the
    // lowest value, so it is answered without dividing. For other divisors -7 and 2 give -1, which
    // matches truncDiv(): -3 * 2 - 1 = -7.
    if (b == -1) return 0;
    return a % b;
}

// Nearest 64-bit integer, ties to even; EInvalidOp when there is none.
int64_t roundChecked(double v) {
    // The condition is written as a negated range test so that NaN, for which every comparison is
    // false, also raises. The upper bound is exclusive because 2^63 itself is a representable
    // double but not a 64-bit integer; the lower bound -2^63 is valid.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) raiseInvalidOp();
    return kw::values::roundHalfEven(v);
}

// Whole part of a currency (truncated toward zero) and back.
int64_t currencyWhole(int64_t scaled) { return scaled / KwCurrency::kScale; }
Value currencyFromWhole(int64_t whole) {
    // Unlike currency addition, which wraps, scaling a whole number back up is checked. A bit
    // operation or a left shift can produce a whole value whose scaled form needs more than 64
    // bits, and that raises EInvalidOp.
    int64_t scaled;
    if (__builtin_mul_overflow(whole, KwCurrency::kScale, &scaled)) raiseInvalidOp();
    return Value::Currency(KwCurrency{scaled});
}

// n / d rounded to the nearest integer, ties to even; EInvalidOp beyond 64 bits.
int64_t divideRounded(__int128 n, __int128 d) {
    // The caller must rule out d == 0. Both current uses pass a d that fits in 64 bits, so
    // doubling the remainder below cannot overflow 128 bits.
    __int128 q = n / d;
    const __int128 r = n % d;
    const __int128 twiceR = r < 0 ? -2 * r : 2 * r;
    const __int128 absD = d < 0 ? -d : d;
    // The truncated quotient moves one step away from zero when the remainder is more than half
    // the divisor, or exactly half with an odd quotient. So 5 / 2 stays 2, and 7 / 2 goes from 3
    // to 4. The direction comes from the signs of n and d because q may be 0 and carry none: -3 /
    // 4 truncates to 0 and rounds to -1.
    if (twiceR > absD || (twiceR == absD && (q & 1) != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
    // The range is tested on the 128-bit value, before the narrowing cast below could drop high
    // bits.
    if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) raiseInvalidOp();
    return int64_t(q);
}

// frac(a / b) * b, the real modulo.
double realModulo(double a, double b) {
    // The test also catches negative zero, which compares equal to 0.0. A NaN divisor passes and
    // makes the result NaN.
    if (b == 0.0) raiseFloatDivByZero();
    const double q = a / b;
    // The result has the sign of the dividend: -7.5 and 2 give the quotient -3.75, the fraction
    // -0.75 and the result -1.5. Because the quotient is rounded first, the result can differ
    // slightly from std::fmod.
    return (q - std::trunc(q)) * b;
}

double realQuotient(double a, double b) {
    if (b == 0.0) raiseFloatDivByZero();
    return a / b;
}

// ---- text helpers -----------------------------------------------------------------

Value makeText(Kind kind, std::u16string text) {
    // Callers pass one of the three text kinds; whatever is not String or WideString becomes Text.
    switch (kind) {
        case kw_String: return Value::String(std::move(text));
        case kw_WideString: return Value::WideString(std::move(text));
        default: return Value::Text(std::move(text));
    }
}

// The text of x, then sep, then the text of y, as a value of the text kind wk. A
// left operand of that kind is appended to in place (no copy when unshared).
Value joinTexts(Kind wk, Value x, std::u16string_view sep, const Value& y) {
    // The buffer is declared outside the branch because yText may be a view into it and is used
    // until the end of the function. It is filled only when y has no text of its own to point at,
    // such as a number.
    std::u16string yTemp;
    const auto yView = y.textPtr();
    if (!yView) yTemp = y.GetText();
    const std::u16string_view yText = yView ? *yView : std::u16string_view(yTemp);
    // A use count of 1 also proves that y does not hold the same text object. Without that test,
    // appending to x could change or move the very characters that yText points at, as in "s + s".
    if (x.kind() == wk && x.object()->useCount() == 1) {
        if (!sep.empty()) x.appendToText(sep);
        x.appendToText(yText);
        return x;
    }
    // A shared left text (a constant of the script, a variable's value) is copied once,
    // into a text of the joined size.
    const auto xText = x.kind() == wk ? x.textPtr() : std::nullopt;
    std::u16string out;
    if (xText) {
        out.reserve(xText->size() + sep.size() + yText.size());
        out = *xText;
    } else {
        // A left operand of another kind, such as a number before a text, is converted here, and
        // the result is then built in the working kind rather than in the kind of x.
        out = x.GetText();
    }
    out.append(sep);
    out.append(yText);
    return makeText(wk, std::move(out));
}

// Bitwise and, or, xor of two 64-bit patterns.
int64_t bitwise(Op op, int64_t a, int64_t b) {
    switch (op) {
        case Op::And: return a & b;
        case Op::Or: return a | b;
        default: return a ^ b;
    }
}

// ---- the operations -------------------------------------------------------------------

Value plus(Value x, const Value& y) {
    // Null is neutral in addition: the other operand is returned unchanged and keeps its own kind.
    // Two nulls give null.
    if (x.isNull()) return y;
    if (y.isNull()) return x;
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(add64(readLargeInt(x), readLargeInt(y)));
        case kw_Integer: return Value::Integer(add32(readInteger(x), readInteger(y)));
        case kw_Float: return Value::Float(readFloat(x) + readFloat(y));
        case kw_Text:
        case kw_String:
        case kw_WideString: return joinTexts(wk, std::move(x), {}, y);
        case kw_Boolean: {
            // Both operands are read into variables first, so a failing conversion of y raises
            // even when x is already true. Reading them inside the || would skip that. The other
            // Boolean cases follow the same pattern.
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a || b);
        }
        // The two scaled integers carry the same scale, so their plain sum is already correctly
        // scaled. The sum wraps on overflow and raises nothing.
        case kw_Currency: return Value::Currency(KwCurrency{add64(readCurrency(x), readCurrency(y))});
        case kw_DateTime: return Value::DateTime(readDateTime(x) + readDateTime(y));
        default: raiseUnsupported(Op::Plus, x.kind(), y.kind());
    }
}

Value minus(Value x, const Value& y) {
    // A null left operand turns subtraction into negation, which is how the prefix "-" arrives
    // here through applyPrefix(). The result then follows the kind of y alone: 5 gives -5 and "ab"
    // gives "-ab".
    if (x.isNull()) return negate(y);
    if (y.isNull()) return x;
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(sub64(readLargeInt(x), readLargeInt(y)));
        case kw_Integer: return Value::Integer(sub32(readInteger(x), readInteger(y)));
        case kw_Float: return Value::Float(readFloat(x) - readFloat(y));
        case kw_Text:
        case kw_String:
        // Texts are not subtracted but joined with the operator sign between them: "ab" - "c"
        // gives "ab-c". Multiplication, division, modulo and the shifts do the same with their own
        // signs.
        case kw_WideString: return joinTexts(wk, std::move(x), u"-", y);
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a != b);
        }
        case kw_Currency: return Value::Currency(KwCurrency{sub64(readCurrency(x), readCurrency(y))});
        case kw_DateTime: return Value::DateTime(readDateTime(x) - readDateTime(y));
        default: raiseUnsupported(Op::Minus, x.kind(), y.kind());
    }
}

Value multiply(Value x, const Value& y) {
    // Here null absorbs the other operand, unlike in plus(), divide() and modulo(), where the
    // other operand survives.
    if (x.isNull() || y.isNull()) return Value();
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(mul64(readLargeInt(x), readLargeInt(y)));
        case kw_Integer: return Value::Integer(mul32(readInteger(x), readInteger(y)));
        case kw_Float: return Value::Float(readFloat(x) * readFloat(y));
        case kw_Text:
        case kw_String:
        case kw_WideString: return joinTexts(wk, std::move(x), u"*", y);
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a && b);
        }
        case kw_Currency: {
            // The product of two scaled amounts carries the scale twice, so it is divided by the
            // scale once: 1.5 * 2 is (1.5S * 2S) / S = 3S for a scale S. The multiplication needs
            // 128 bits because the intermediate can exceed 64 bits even when the final amount
            // fits.
            const __int128 product = __int128(readCurrency(x)) * readCurrency(y);
            return Value::Currency(KwCurrency{divideRounded(product, KwCurrency::kScale)});
        }
        case kw_DateTime: return Value::DateTime(readDateTime(x) * readDateTime(y));
        default: raiseUnsupported(Op::Multiply, x.kind(), y.kind());
    }
}

// "/" (real) and "\" / DIV (truncated) division; they differ only for the
// integer kinds.
Value divide(Op op, Value x, const Value& y) {
    // The null rules come before any zero test, so a null on either side returns the other operand
    // and never raises a division error.
    if (x.isNull()) return y;
    if (y.isNull()) return x;
    const Kind wk = workingKind(x, y);
    const bool real = op == Op::Divide;
    switch (wk) {
        case kw_LargeInt: {
            const int64_t a = readLargeInt(x), b = readLargeInt(y);
            // With "/", 7 and 2 give the Float 3.5, and a zero divisor raises EZeroDivide. With
            // "\" they give 3 in the integer kind, and zero raises EDivByZero from truncDiv().
            // Converting a LargeInt beyond 2^53 to double may round it.
            if (real) return Value::Float(realQuotient(double(a), double(b)));
            return Value::LargeInt(truncDiv(a, b));
        }
        case kw_Integer: {
            const int32_t a = readInteger(x), b = readInteger(y);
            if (real) return Value::Float(realQuotient(double(a), double(b)));
            return Value::Integer(truncDiv(a, b));
        }
        case kw_Float: return Value::Float(realQuotient(readFloat(x), readFloat(y)));
        case kw_Text:
        case kw_String:
        case kw_WideString: return joinTexts(wk, std::move(x), u"/", y);
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a != b);
        }
        case kw_Currency: {
            const int64_t a = readCurrency(x), b = readCurrency(y);
            // The test must come before divideRounded(), which divides without checking.
            if (b == 0) raiseFloatDivByZero();
            // Dividing two scaled amounts cancels the scale, so the dividend is multiplied by it
            // beforehand. For a scale S, 3 / 2 becomes (3S * S) / 2S = 1.5S. The widening to 128
            // bits keeps that extra factor from overflowing.
            return Value::Currency(KwCurrency{divideRounded(__int128(a) * KwCurrency::kScale, b)});
        }
        case kw_DateTime: return Value::DateTime(realQuotient(readDateTime(x), readDateTime(y)));
        default: raiseUnsupported(op, x.kind(), y.kind());
    }
}

Value modulo(Value x, const Value& y) {
    if (x.isNull()) return y;
    if (y.isNull()) return x;
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(truncMod(readLargeInt(x), readLargeInt(y)));
        case kw_Integer: return Value::Integer(truncMod(readInteger(x), readInteger(y)));
        case kw_Float: return Value::Float(realModulo(readFloat(x), readFloat(y)));
        case kw_Text:
        case kw_String:
        case kw_WideString: return joinTexts(wk, std::move(x), u"%", y);
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a != b);
        }
        case kw_Currency: {
            // frac(X / Y) * Y is exactly the remainder of the scaled integers.
            const int64_t a = readCurrency(x), b = readCurrency(y);
            if (b == 0) raiseFloatDivByZero();
            // As in truncMod(), a scaled divisor of -1 is answered with 0 because the lowest
            // 64-bit value % -1 is undefined.
            return Value::Currency(KwCurrency{b == -1 ? 0 : a % b});
        }
        case kw_DateTime: return Value::DateTime(realModulo(readDateTime(x), readDateTime(y)));
        default: raiseUnsupported(Op::Modulo, x.kind(), y.kind());
    }
}

// AND, OR, XOR: logical on Booleans, bitwise on the integer kinds, on the
// rounded (or whole) parts of the real kinds; AND and OR join texts.
Value bitOperation(Op op, Value x, const Value& y) {
    if (x.isNull() || y.isNull()) {
        // AND with a null gives null, while OR and XOR return the other operand unchanged. If both
        // are null, y is returned, which is null too.
        if (op == Op::And) return Value();
        return x.isNull() ? y : x;
    }
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(bitwise(op, readLargeInt(x), readLargeInt(y)));
        // The 32-bit operands are sign-extended to 64 bits for the shared helper. The low 32 bits
        // of the result are exactly the 32-bit result, so the cast loses nothing.
        case kw_Integer: return Value::Integer(int32_t(bitwise(op, readInteger(x), readInteger(y))));
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(op == Op::And ? (a && b) : op == Op::Or ? (a || b) : (a != b));
        }
        // Real operands are rounded to the nearest integer, ties to even, before their bits are
        // combined: 2.5 AND 3 is 2 AND 3, which gives 2. The result goes back to double, which may
        // round integers beyond 2^53.
        case kw_Float: return Value::Float(double(bitwise(op, roundChecked(readFloat(x)), roundChecked(readFloat(y)))));
        case kw_Currency:
            // Currencies drop their fraction here instead of rounding it: 6.75 AND 3.5 is 6 AND 3,
            // which gives 2.
            return currencyFromWhole(bitwise(op, currencyWhole(readCurrency(x)), currencyWhole(readCurrency(y))));
        case kw_DateTime:
            return Value::DateTime(double(bitwise(op, roundChecked(readDateTime(x)), roundChecked(readDateTime(y)))));
        case kw_Text:
        case kw_String:
        case kw_WideString:
            if (op != Op::Xor) return joinTexts(wk, std::move(x), {}, y);
            // XOR has no meaning on texts, so it leaves the text cases and raises. At this point x
            // has not been moved from, so its kind is still there for the message.
            [[fallthrough]];
        default: raiseUnsupported(op, x.kind(), y.kind());
    }
}

// Shifts: the integer kinds shift their bit pattern (right shifts are logical);
// the real kinds shift their rounded (or whole) values.
Value shift(Op op, Value x, const Value& y) {
    // A null value stays null whatever the shift count, while a null count leaves the left operand
    // unchanged.
    if (x.isNull()) return Value();
    if (y.isNull()) return x;
    const bool left = op == Op::ShiftLeft;
    const Kind wk = workingKind(x, y);
    auto shift64 = [left](int64_t a, int64_t by) {
        // The count is reduced to 0..63 because shifting by the full width or more is undefined in
        // C++. A count of 64 therefore shifts by 0, and -1 shifts by 63.
        const unsigned n = unsigned(by & 63);
        return int64_t(left ? uint64_t(a) << n : uint64_t(a) >> n);
    };
    switch (wk) {
        case kw_LargeInt: return Value::LargeInt(shift64(readLargeInt(x), readLargeInt(y)));
        case kw_Integer: {
            // The Integer case works on 32 bits instead of using shift64, so that a right shift
            // fills with zeros from bit 31: -1 >> 1 gives 2147483647. Its count is reduced to
            // 0..31.
            const uint32_t a = uint32_t(readInteger(x));
            const unsigned n = unsigned(readInteger(y) & 31);
            return Value::Integer(int32_t(left ? a << n : a >> n));
        }
        case kw_Float: return Value::Float(double(shift64(roundChecked(readFloat(x)), roundChecked(readFloat(y)))));
        case kw_Currency:
            return currencyFromWhole(shift64(currencyWhole(readCurrency(x)), currencyWhole(readCurrency(y))));
        case kw_DateTime:
            return Value::DateTime(double(shift64(roundChecked(readDateTime(x)), roundChecked(readDateTime(y)))));
        case kw_Text:
        case kw_String:
        case kw_WideString: return joinTexts(wk, std::move(x), left ? u"<<" : u">>", y);
        case kw_Boolean: {
            const bool a = readBoolean(x), b = readBoolean(y);
            return Value::Boolean(a != b);
        }
        default: raiseUnsupported(op, x.kind(), y.kind());
    }
}

// The character code that "#" appends: read from the right operand by its own kind.
int64_t characterCode(const Value& y) {
    // The switch looks at y alone, without a working kind, because the left operand of "#" has no
    // influence on the code. Null has no case and raises through the default.
    switch (y.kind()) {
        case kw_Integer: return y.rawInteger();
        case kw_LargeInt: return y.rawLargeInt();
        case kw_Boolean: return y.rawBoolean() ? 0 : 1;
        case kw_Float:
        case kw_DateTime: return roundChecked(y.rawFloat());
        case kw_Currency: return kw::values::currencyToInt(KwCurrency{y.rawLargeInt()});
        case kw_Text:
        case kw_String:
        case kw_WideString: return kw::values::textToInteger(*y.textPtr());
        case kw_Array: return kw::values::textToInteger(y.GetText());
        default: raiseScript(u"Can not get Integer from " + kindName(y.kind()));
    }
}

Value character(Value x, const Value& y) {
    // Only the low 16 bits are kept, so the result is one UTF-16 unit: 65601 is 65536 + 65 and
    // gives "A". The code is computed before x is touched, so a failing conversion leaves no
    // half-built text.
    const char16_t ch = char16_t(uint64_t(characterCode(y)) & 0xFFFF);
    const std::u16string_view add(&ch, 1);
    if (x.kind() == kw_Text) {
        x.appendToText(add);
        return x;
    }
    // A left operand of any other kind is converted, and the result is always Text, also when x
    // was a String or WideString.
    std::u16string out = x.isNull() ? std::u16string() : x.GetText();
    out.append(add);
    return Value::Text(std::move(out));
}

// Three-way comparison of two non-null operands in their working kind. Kinds
// without an order (containers, byte kinds, ...) give nullopt; the caller
// decides between content equality and an error.
std::optional<std::partial_ordering> orderValues(const Value& x, const Value& y) {
    const Kind wk = workingKind(x, y);
    switch (wk) {
        case kw_LargeInt: return readLargeInt(x) <=> readLargeInt(y);
        case kw_Integer: return readInteger(x) <=> readInteger(y);
        // This comparison is unordered when an operand is NaN, which is why the function returns a
        // partial ordering. The integer and text cases convert to it from their strong orderings.
        case kw_Float: return readFloat(x) <=> readFloat(y);
        case kw_Currency: return readCurrency(x) <=> readCurrency(y);
        case kw_DateTime: return readDateTime(x) <=> readDateTime(y);
        case kw_Boolean: return readBoolean(x) <=> readBoolean(y);
        case kw_Text:
        case kw_String:
        case kw_WideString: {
            const auto a = x.textPtr();
            const auto b = y.textPtr();
            // Texts compare by UTF-16 code unit, so case matters and digits have no numeric value:
            // "Z" is less than "a", and "10" is less than "9". When both sides own a text, nothing
            // is copied.
            if (a && b) return *a <=> *b;
            // Only the side without its own text is converted. The two strings are named locals so
            // that the views compared below do not outlive them.
            const std::u16string ta = a ? std::u16string() : x.GetText();
            const std::u16string tb = b ? std::u16string() : y.GetText();
            return std::u16string_view(a ? *a : ta) <=> std::u16string_view(b ? *b : tb);
        }
        default: return std::nullopt;
    }
}

bool isOrdering(Op op) { return op == Op::Less || op == Op::LessEqual || op == Op::Greater || op == Op::GreaterEqual; }

// An unordered result, from a NaN, makes every comparison false except NotEqual, which is true.
bool outcome(Op op, std::partial_ordering c) {
    switch (op) {
        case Op::Less: return c < 0;
        case Op::LessEqual: return c <= 0;
        case Op::Greater: return c > 0;
        case Op::GreaterEqual: return c >= 0;
        case Op::Equal: return c == 0;
        default: return c != 0;  // NotEqual
    }
}

Value keepIf(Op op, Value x, const Value& y) {
    if (x.isNull() || y.isNull()) return Value();
    const auto c = orderValues(x, y);
    // Unlike equality, keep-if has no fallback for kinds without an order, so it raises "Can not
    // compare" for them.
    if (!c) raiseUnsupported(op, x.kind(), y.kind());
    // The kept value is x itself in its own kind, not converted to the working kind: 2 :< 3 gives
    // 2 and 5 :< 3 gives null. An unordered comparison fails both tests and gives null.
    const bool keep = op == Op::KeepNotGreater ? (*c <= 0) : (*c >= 0);
    return keep ? std::move(x) : Value();
}

// Operator texts and their operations; words in upper case.
struct OperatorName {
    std::u16string_view text;
    Op op;
};
// No text occurs twice and whole texts are compared, so the order of entries does not matter, even
// where one is the start of another, like "<" and "<=". The assignment ":=" is left out because
// only resolveAssignment() may produce Assign.
constexpr OperatorName kOperatorNames[] = {
    {u"+", Op::Plus},         {u"-", Op::Minus},       {u"*", Op::Multiply},      {u"/", Op::Divide},
    {u"\\", Op::IntDivide},   {u"DIV", Op::IntDivide}, {u"%", Op::Modulo},        {u"MOD", Op::Modulo},
    {u"&", Op::And},          {u"&&", Op::And},        {u"AND", Op::And},         {u"|", Op::Or},
    {u"||", Op::Or},          {u"OR", Op::Or},         {u"^", Op::Xor},           {u"XOR", Op::Xor},
    {u"!", Op::Not},          {u"NOT", Op::Not},       {u"#", Op::Character},     {u"<<", Op::ShiftLeft},
    {u"SHL", Op::ShiftLeft},  {u">>", Op::ShiftRight}, {u"SHR", Op::ShiftRight},  {u"<", Op::Less},
    {u"<=", Op::LessEqual},   {u">", Op::Greater},     {u">=", Op::GreaterEqual}, {u"=", Op::Equal},
    {u"==", Op::Equal},       {u"!=", Op::NotEqual},   {u"<>", Op::NotEqual},     {u":<", Op::KeepNotGreater},
    {u":>", Op::KeepNotLess}, {u".", Op::Property},    {u"NEW", Op::New},
};

}  // namespace

// ---- public ---------------------------------------------------------------------------

Op resolveOperator(std::u16string_view text) noexcept {
    for (const OperatorName& n : kOperatorNames) {
        if (asciiIEquals(n.text, text)) return n.op;
    }
    return Op::Unknown;
}

Op resolveAssignment(std::u16string_view text) noexcept {
    // Exactly two units are accepted, so longer forms such as "<<=" or "&&=" are Unknown.
    // Comparisons that end in "=" pass this test, but "<=", ">=", "!=" and "==" have no case below
    // and are Unknown as well.
    if (text.size() != 2 || text[1] != u'=') return Op::Unknown;
    switch (text[0]) {
        case u':': return Op::Assign;
        case u'+': return Op::Plus;
        case u'-': return Op::Minus;
        case u'*': return Op::Multiply;
        case u'/': return Op::Divide;
        case u'\\': return Op::IntDivide;
        case u'%': return Op::Modulo;
        case u'&': return Op::And;
        case u'|': return Op::Or;
        case u'^': return Op::Xor;
        default: return Op::Unknown;
    }
}

void raiseUnknownOperator(std::u16string_view text) {
    raiseScript(u"Function \"" + asciiUpper(text) + u"\" not found");
}

Value negate(const Value& y) {
    // The switch is on the operand's own kind, so the raw payload can be read without conversion.
    // Integer kinds and currencies wrap: the lowest value negates to itself.
    switch (y.kind()) {
        case kw_Null: return Value();
        case kw_LargeInt: return Value::LargeInt(sub64(0, y.rawLargeInt()));
        case kw_Integer: return Value::Integer(sub32(0, y.rawInteger()));
        case kw_Float: return Value::Float(-y.rawFloat());
        case kw_Currency: return Value::Currency(KwCurrency{sub64(0, y.rawLargeInt())});
        case kw_DateTime: return Value::DateTime(-y.rawFloat());
        case kw_Boolean: return Value::Boolean(!y.rawBoolean());
        case kw_Text:
        case kw_String:
        case kw_WideString: return makeText(y.kind(), u"-" + std::u16string(*y.textPtr()));
        default: raiseCannotNegate(y.kind());
    }
}

Value logicalNot(const Value& y) {
    switch (y.kind()) {
        case kw_LargeInt: return Value::LargeInt(~y.rawLargeInt());
        case kw_Integer: return Value::Integer(~y.rawInteger());
        case kw_Boolean: return Value::Boolean(!y.rawBoolean());
        // The complement is taken of the rounded integer: 2.5 rounds to 2, and ~2 gives -3.
        // Numbers without a 64-bit reading raise in roundChecked().
        case kw_Float: return Value::Float(double(~roundChecked(y.rawFloat())));
        case kw_Currency: return currencyFromWhole(~currencyWhole(y.rawLargeInt()));
        case kw_DateTime: return Value::DateTime(double(~roundChecked(y.rawFloat())));
        case kw_Text:
        case kw_String:
        case kw_WideString: return makeText(y.kind(), u"!" + std::u16string(*y.textPtr()));
        default: raiseCannotNegate(y.kind());  // Null included: "Can not negate Null"
    }
}

bool compareValues(Op op, const Value& x, const Value& y) {
    // Null is smaller than every other value and equal only to itself.
    if (x.isNull() || y.isNull()) {
        // The ordering is settled before orderValues(), which expects non-null operands. Null =
        // null is therefore true, null < 0 is true and null >= 0 is false.
        const auto c = x.isNull() ? (y.isNull() ? std::partial_ordering::equivalent : std::partial_ordering::less)
                                  : std::partial_ordering::greater;
        return outcome(op, c);
    }
    // A shortcut for callers that come here directly; it gives what orderValues() would give,
    // without finding a working kind. Through apply(), integer pairs have already been answered by
    // applyIntegerFast().
    if (x.kind() == kw_LargeInt && y.kind() == kw_LargeInt) return outcome(op, x.rawLargeInt() <=> y.rawLargeInt());
    if (const auto c = orderValues(x, y)) return outcome(op, *c);
    // Without an order, only Equal and NotEqual can still be answered, so the four ordering
    // operators raise here.
    if (isOrdering(op)) raiseUnsupported(op, x.kind(), y.kind());
    // Any other working kind: equal when the canonical forms are.
    const bool same = x.codeEquals(y);
    // Everything but Equal is treated as NotEqual, so the caller must pass a comparison operator.
    return op == Op::Equal ? same : !same;
}

namespace {

// Both public entry points: x is owned by the caller's by-value parameter.
Value apply(Op op, Value& x, const Value& y) {
    // The new Value is null, which meets the requirement that the output holds no heap object. A
    // false result, as for a divisor of 0 or -1, means the general functions below must decide,
    // including which error to raise.
    if (Value fast; applyIntegerFast(op, x, y, fast)) return fast;
    switch (op) {
        case Op::Plus: return plus(std::move(x), y);
        case Op::Minus: return minus(std::move(x), y);
        case Op::Multiply: return multiply(std::move(x), y);
        case Op::Divide:
        case Op::IntDivide: return divide(op, std::move(x), y);
        case Op::Modulo: return modulo(std::move(x), y);
        case Op::And:
        case Op::Or:
        case Op::Xor: return bitOperation(op, std::move(x), y);
        case Op::Character: return character(std::move(x), y);
        case Op::ShiftLeft:
        case Op::ShiftRight: return shift(op, std::move(x), y);
        case Op::Less:
        case Op::LessEqual:
        case Op::Greater:
        case Op::GreaterEqual:
        case Op::Equal:
        // Comparisons only read x, so it is passed without a move; the result is always a Boolean.
        case Op::NotEqual: return Value::Boolean(compareValues(op, x, y));
        case Op::KeepNotGreater:
        case Op::KeepNotLess: return keepIf(op, std::move(x), y);
        case Op::Not: return logicalNot(y);
        // Property, New, Assign and Unknown end up here, so the executor must handle them before
        // calling.
        default: kw::values::raiseUtf8("applyOperator: this operation is evaluated by the executor");
    }
}

}  // namespace

Value applyBinary(Op op, Value x, const Value& y) { return apply(op, x, y); }

Value applyPrefix(Op op, const Value& y) { return applyOperator(op, Value(), y); }

Value applyOperator(Op op, Value x, const Value& y) {
    // A prefix form is the binary form with a null left operand: the null rules
    // make "-" negate, "^" keep its operand and "#" start from empty text.
    return apply(op, x, y);
}

}  // namespace kw::script
