// Locale-neutral text forms of numbers and the parsers used when a text value is
// read as a Boolean, an integer, a float or a currency.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw::values {

// Currency: a fixed-point number with four decimals, stored as value * 10000.
struct KwCurrency {
    int64_t scaled = 0;
    static constexpr int64_t kScale = 10000;
    friend bool operator==(KwCurrency, KwCurrency) = default;
};

// Float text form: 15 significant digits; fixed notation when the rounded number
// has at most 15 digits before the point and magnitude >= 0.0001, otherwise
// scientific ("1E20", "1.5E-7"); "NAN", "INF", "-INF"; "0" for zero.
std::u16string floatToText(double v);
void appendFloatText(std::string& out, double v);  // ASCII form into a byte buffer
void appendFloatText(std::u16string& out, double v);
// Writes the float text form into buf (at least 32 chars); returns its length.
size_t formatFloatAscii(double v, char* buf);
// Currency text form: up to four decimals, trailing zeros and point dropped.
std::u16string currencyToText(KwCurrency c);
void appendCurrencyText(std::string& out, KwCurrency c);
size_t formatCurrencyAscii(KwCurrency c, char* buf);  // buf: at least 32 chars

// Boolean from text: false for "", "0", "F", "N", "FALSE", "NO" (any ASCII case);
// true for every other text.
bool textToBoolean(std::u16string_view text) noexcept;

// Strict integer parse: optional sign, decimal digits or hex digits after "$" or
// "0x"/"0X"; no blanks. Hex may use the full unsigned width (and wraps).
// Throws KwError(EConvertError, "'<text>' is not a valid integer value").
int32_t textToInteger(std::u16string_view text);
int64_t textToLargeInt(std::u16string_view text);
bool tryTextToInteger(std::u16string_view text, int32_t& out) noexcept;
bool tryTextToLargeInt(std::u16string_view text, int64_t& out) noexcept;

// Float parse: optional sign, digits with one decimal separator ("." or the
// configured locale separator), optional exponent E/e with sign.
// Throws KwError(EConvertError, "'<text>' is not a valid floating point value").
double textToFloat(std::u16string_view text);
bool tryTextToFloat(std::u16string_view text, double& out) noexcept;
// Currency parse: the same syntax, rounded to four decimals (ties to even).
// Throws the floating point message on failure or overflow.
KwCurrency textToCurrency(std::u16string_view text);
bool tryTextToCurrency(std::u16string_view text, KwCurrency& out) noexcept;

// Process-wide extra decimal separator accepted by the float and currency parsers
// (the user locale's separator); "." is always accepted. Set once at start.
void setLocaleDecimalSeparator(char16_t sep) noexcept;
char16_t localeDecimalSeparator() noexcept;

// Number conversions used by the value model.
int64_t roundHalfEven(double v);               // nearest, ties to even
KwCurrency floatToCurrency(double v);          // v*10000 rounded ties to even
int64_t currencyToInt(KwCurrency c) noexcept;  // rounded ties to even
inline double currencyToFloat(KwCurrency c) noexcept { return double(c.scaled) / 10000.0; }

}  // namespace kw::values
