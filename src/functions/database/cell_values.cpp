/*
 * Converts raw database cells into script values and writes column values as text. cellValue first
 * sorts the column type into a family, and the family's converter then decides by the kind of data
 * the cell really holds, since a server may deliver a number or date as text. Text that a numeric
 * or date converter cannot parse is passed on as text and not dropped. In the other direction,
 * appendColumnText gives date columns a fixed layout and leaves other values to their own text
 * form.
 */
#include "functions/database/cell_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kw/values/datetime.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

// Column types in one family are converted alike; two types that need different treatment must not
// share one.
enum class Family { Text, Float, Currency, Date, ShortBinary, LongBinary, Integer, LargeInteger, Boolean, Other };

Family familyOf(TKwFieldTypes t) {
    switch (t) {
        case ft_String:
        case ft_FixedChar:
        case ft_WideString:
        case ft_FixedWideChar:
        case ft_Memo:
        case ft_FmtMemo:
        case ft_WideMemo: return Family::Text;
        case ft_Float:
        case ft_BCD:
        case ft_FMTBcd:
        case ft_Extended:
        case ft_Single: return Family::Float;
        case ft_Currency: return Family::Currency;
        case ft_Date:
        case ft_Time:
        case ft_DateTime:
        case ft_TimeStamp:
        case ft_OraTimeStamp: return Family::Date;
        case ft_Bytes:
        case ft_VarBytes:
        case ft_Guid:
        case ft_Variant:
        case ft_Interface:
        case ft_IDispatch:
        case ft_OraInterval:
        case ft_TimeStampOffset:
        case ft_Object: return Family::ShortBinary;
        case ft_Blob:
        case ft_Graphic:
        case ft_TypedBinary:
        case ft_ParadoxOle:
        case ft_DBaseOle:
        case ft_OraBlob:
        case ft_OraClob: return Family::LongBinary;
        case ft_Smallint:
        case ft_Integer:
        case ft_Word:
        case ft_AutoInc:
        case ft_Shortint:
        case ft_Byte: return Family::Integer;
        case ft_Largeint:
        case ft_LongWord: return Family::LargeInteger;
        case ft_Boolean: return Family::Boolean;
        // A type not listed above is converted by the kind of the cell alone, see otherValue.
        default: return Family::Other;
    }
}

std::u16string widened(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    // Without the unsigned step a byte such as E9 would be sign-extended to FFE9 where char is
    // signed; it must become 00E9.
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string cellBytes(const Cell& c) {
    switch (c.kind) {
        case Cell::Text:
        case Cell::Bytes: return std::string(c.data);
        case Cell::Integer: return std::to_string(c.integer);
        case Cell::Real: {
            std::string s;
            appendFloatText(s, c.real);
            return s;
        }
        default: return {};
    }
}

// Also the fallback of the other converters, so it has to accept each kind of cell; numbers take
// the detour through cellBytes.
Value textValue(const Cell& c) {
    if (c.kind == Cell::Text || c.kind == Cell::Bytes) return Value::Text(utf8ToUtf16(c.data));
    return Value::Text(utf8ToUtf16(cellBytes(c)));
}

bool parseInt64(std::string_view s, int64_t& out) {
    // The whole text must be used up: "12a", " 12" and "+12" are refused, as is a number outside
    // 64 bits. `out` may have been written even so ("12a" stores 12), so it counts only when the
    // result is true.
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

bool parseDouble(std::string_view s, double& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// Reads "digits" of exactly n characters at s[i].
bool fixedNumber(std::string_view s, size_t& i, size_t n, int& out) {
    // `i` moves only on success; a failure leaves it at the start of the number.
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    i += n;
    return true;
}

// "HH:MM:SS[.fraction]" at s[i]; the fraction rounds to milliseconds.
bool parseTime(std::string_view s, size_t& i, double& out) {
    int h, m, sec = 0, ms = 0;
    if (!fixedNumber(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !fixedNumber(s, i, 2, m)) return false;
    // Seconds are optional: "12:30" is accepted and means 12:30:00.
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!fixedNumber(s, i, 2, sec)) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The first digit is worth 100 ms, the next 10, and so on: ".5" gives 500, and
            // ".123456" sums to 123.456 and rounds to 123.
            double scale = 100, frac = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                frac += (s[i++] - '0') * scale;
                scale /= 10;
            }
            ms = int(std::lround(frac));
            // ".9996" would round to 1000 ms; it is held at 999 instead of carrying into the
            // seconds.
            if (ms > 999) ms = 999;
        }
    }
    return tryEncodeTime(h, m, sec, ms, out);
}

// The ISO forms servers write: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.f]" (or with
// "T"), "HH:MM:SS[.f]"; a zone suffix (+01, Z) is ignored.
bool parseIsoDateTime(std::string_view s, double& out) {
    size_t i = 0;
    // A colon at index 2 marks a time without a date, because a date has a digit of its year
    // there. "12:30" is the shortest such text.
    if (s.size() >= 5 && s[2] == ':') return parseTime(s, i, out);
    int y, mo, d;
    if (!fixedNumber(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !fixedNumber(s, i, 2, mo) || i >= s.size() ||
        s[i++] != '-' || !fixedNumber(s, i, 2, d))
        return false;
    double date;
    if (!tryEncodeDate(y, mo, d, date)) return false;
    double time = 0;
    // Anything but a space or "T" after the day ends the parse, and the time stays midnight.
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
        ++i;
        if (!parseTime(s, i, time)) return false;
    }
    out = combineDateTime(date, time);
    return true;
}

Value dateValue(const Cell& c) {
    switch (c.kind) {
        // A real number is taken as a date-time value already and is not converted.
        case Cell::Real: return Value::DateTime(c.real);
        // A whole number is taken as Unix seconds: 86400 becomes 86,400,000 ms, the start of
        // 1970-01-02.
        case Cell::Integer: return Value::DateTime(unixMsToDateTime(double(c.integer) * 1000.0));
        default: {
            double v;
            if (parseIsoDateTime(c.data, v)) return Value::DateTime(v);
            return textValue(c);
        }
    }
}

// The result's kind follows the data, not only the column: a real number stays a float, and so
// does a text such as "12.5".
Value integerValue(const Cell& c, bool large) {
    int64_t v;
    switch (c.kind) {
        case Cell::Integer: v = c.integer; break;
        case Cell::Real: return Value::Float(c.real);
        default:
            // A whole number too long for 64 bits fails here as well and then becomes a float,
            // which keeps its size but not each digit.
            if (!parseInt64(c.data, v)) {
                double d;
                if (parseDouble(c.data, d)) return Value::Float(d);
                return textValue(c);
            }
    }
    // 2147483647 is still an Integer, 2147483648 becomes a LargeInt. Columns of the large family
    // give a LargeInt even for small numbers.
    if (!large && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Value::Integer(int32_t(v));
    return Value::LargeInt(v);
}

Value floatValue(const Cell& c) {
    switch (c.kind) {
        case Cell::Real: return Value::Float(c.real);
        case Cell::Integer: return Value::Float(double(c.integer));
        default: {
            double d;
            if (parseDouble(c.data, d)) return Value::Float(d);
            return textValue(c);
        }
    }
}

Value currencyValue(const Cell& c) {
    switch (c.kind) {
        case Cell::Real: return Value::Currency(floatToCurrency(c.real));
        // The integer counts whole currency units and is scaled without passing through a double,
        // so it is not rounded.
        case Cell::Integer: return Value::Currency({c.integer * KwCurrency::kScale});
        default: {
            // Money texts may carry a currency sign and group separators ("$1,234.50").
            std::u16string digits;
            for (char ch : c.data)
                if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') digits.push_back(char16_t(ch));
            KwCurrency v;
            if (tryTextToCurrency(digits, v)) return Value::Currency(v);
            // Uses the cell's own text, not the filtered digits, so that nothing is lost when the
            // amount cannot be read.
            return textValue(c);
        }
    }
}

Value booleanValue(const Cell& c) {
    switch (c.kind) {
        case Cell::Integer: return Value::Boolean(c.integer != 0);
        case Cell::Real: return Value::Boolean(c.real != 0);
        default: {
            std::string_view s = c.data;
            // Matched exactly against a short list of false forms; any other text, "t" or "1" for
            // instance, is true.
            return Value::Boolean(!(s.empty() || s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE"));
        }
    }
}

Value otherValue(const Cell& c) {
    switch (c.kind) {
        case Cell::Integer: return Value::LargeInt(c.integer);
        case Cell::Real: return Value::Float(c.real);
        case Cell::Bytes: return Value::ByteStream(std::string(c.data));
        default: return textValue(c);
    }
}

void appendTwo(std::u16string& out, int v) {
    // Writes the last two digits with a leading zero: 7 gives "07". appendDate relies on this to
    // write a year in two halves, 2024 as 20 and 24.
    out.push_back(char16_t(u'0' + v / 10 % 10));
    out.push_back(char16_t(u'0' + v % 10));
}

void appendDate(std::u16string& out, const DateParts& d) {
    appendTwo(out, d.year / 100);
    appendTwo(out, d.year % 100);
    out.push_back(u'-');
    appendTwo(out, d.month);
    out.push_back(u'-');
    appendTwo(out, d.day);
}

void appendTime(std::u16string& out, const TimeParts& t) {
    appendTwo(out, t.hour);
    out.push_back(u':');
    appendTwo(out, t.minute);
    out.push_back(u':');
    appendTwo(out, t.second);
}

}  // namespace

// Recognises eight little-endian bytes before the data: a count of 1, the type 0x0100 and the size
// of the rest. In 108 bytes the header must read 01 00 00 01 64 00 00 00, as 0x64 is 100. All
// three fields have to match, which makes it unlikely that ordinary data is taken for a header.
bool hasGraphicHeader(std::string_view b) noexcept {
    if (b.size() < 8) return false;
    auto u8 = [&](size_t i) { return uint32_t(static_cast<unsigned char>(b[i])); };
    uint32_t count = u8(0) | u8(1) << 8, type = u8(2) | u8(3) << 8;
    uint32_t size = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
    return count == 1 && type == 0x0100 && size == b.size() - 8;
}

Value cellValue(const Cell& cell, TKwFieldTypes type) {
    // Tested before the type, so a null cell gives an empty Value in each kind of column and the
    // converters need not handle it.
    if (cell.kind == Cell::Null) return Value();
    switch (familyOf(type)) {
        case Family::Text: return textValue(cell);
        case Family::Float: return floatValue(cell);
        case Family::Currency: return currencyValue(cell);
        case Family::Date: return dateValue(cell);
        case Family::ShortBinary:
            // Raw bytes are widened one by one because they need not be UTF-8; a cell that arrived
            // as text or a number keeps its text form.
            return Value::String(cell.kind == Cell::Bytes ? widened(cell.data) : textValue(cell).GetText());
        case Family::LongBinary: {
            std::string bytes = cellBytes(cell);
            // Limited to these two types: other binary columns keep their first eight bytes even
            // if they look like a header.
            if ((type == ft_Graphic || type == ft_TypedBinary) && hasGraphicHeader(bytes)) bytes.erase(0, 8);
            return Value::ByteStream(std::move(bytes));
        }
        case Family::Integer: return integerValue(cell, false);
        case Family::LargeInteger: return integerValue(cell, true);
        case Family::Boolean: return booleanValue(cell);
        case Family::Other: return otherValue(cell);
    }
    return otherValue(cell);
}

void appendColumnText(std::u16string& out, const Value& value, TKwFieldTypes type) {
    // Both tests are needed: a date column can hold plain text when dateValue could not parse the
    // cell, and that text is written unchanged below.
    if (value.kind() == kw_DateTime && familyOf(type) == Family::Date) {
        DateTimeParts p = decodeDateTime(value.rawFloat());
        if (type == ft_Time) {
            appendTime(out, p.time);
        } else {
            appendDate(out, p.date);
            // ft_Time writes "07:08:09", ft_Date "2024-03-05", and the other date types both parts
            // with a space between. Milliseconds are not written.
            if (type != ft_Date) {
                out.push_back(u' ');
                appendTime(out, p.time);
            }
        }
        return;
    }
    value.appendText(out);
}

std::u16string columnText(const Value& value, TKwFieldTypes type) {
    std::u16string out;
    appendColumnText(out, value, type);
    return out;
}

}  // namespace kw::functions::database
