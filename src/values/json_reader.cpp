// JSON reader: one pass over the whole UTF-16 text with one position index.
// Recursion is bounded by the nesting budget (kJsonMaxNesting levels).
// Positions in messages are 0-based UTF-16 offsets.
#include <charconv>
#include <cmath>

#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
constexpr std::u16string_view kFieldsKey = u"/dsfields";
constexpr std::u16string_view kRowsKey = u"/dsrows";

inline bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f' || c == u'\r' || c == u'\n'; }
inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::u16string_view text) : s_(text.data()), n_(text.size()) {}

    Value readTop(JsonTop top) {
        skipBlanks();
        Value v;
        std::u16string_view who = u"TKwValue";
        if (top == JsonTop::Record) {
            who = u"TKwRecord";
            expectChar(u'{');
            v = readRecordBody(kJsonMaxNesting);
        } else if (top == JsonTop::Array) {
            who = u"TKwArray";
            if (p_ >= n_ || s_[p_] != u'[') expectChar(u'[');
            v = readValue(kJsonMaxNesting);
        } else {
            v = readValue(kJsonMaxNesting);
        }
        skipBlanks();
        if (p_ < n_)
            raise(std::u16string(who) + u".FromJSON @" + intToText(int64_t(p_)) +
                  u": String contains more data than expected.");
        return v;
    }

private:
    // ---- errors ---------------------------------------------------------------
    [[noreturn]] void fail(size_t pos, std::u16string_view what) {
        raise(u"JSON Error @" + intToText(int64_t(pos)) + u": " + std::u16string(what));
    }
    std::u16string next(size_t pos, size_t count) const {
        if (pos > n_) pos = n_;
        return std::u16string(s_ + pos, std::min(count, n_ - pos));
    }
    [[noreturn]] void dataExpected() {
        if (p_ >= n_) fail(p_, u"JSON broken");
        fail(p_, u"Data expected --- Found     " + next(p_, 20));
    }
    // A required token: "Tag   X   expected --- Found     ..." or "...   missing".
    [[noreturn]] void tagFail(char16_t token) {
        std::u16string t(1, token);
        if (p_ >= n_) fail(p_, u"Tag   " + t + u"   missing");
        fail(p_, u"Tag   " + t + u"   expected --- Found     " + next(p_, 20));
    }
    void expectChar(char16_t c) {
        skipBlanks();
        if (p_ >= n_ || s_[p_] != c) tagFail(c);
        ++p_;
    }
    [[noreturn]] void tooDeep(std::u16string_view who, size_t pos) {
        raise(std::u16string(who) + u".from_JSON(" + intToText(int64_t(pos)) +
              u"): Exceeded max allowed Nesting Depth.");
    }

    void skipBlanks() {
        while (p_ < n_ && isBlank(s_[p_])) ++p_;
    }

    // ---- values ----------------------------------------------------------------
    Value readValue(int budget) {
        skipBlanks();
        if (p_ >= n_) dataExpected();
        char16_t c = s_[p_];
        switch (c) {
            case u'"': return readStringValue();
            case u'[': return readArray(budget);
            case u'{': return readObject(budget);
            case u't': return readWord(u"true", Value::Boolean(true));
            case u'f': return readWord(u"false", Value::Boolean(false));
            case u'n': return readWord(u"null", Value());
            default:
                if (c == u'-' || isDigit(c)) return readNumber();
                dataExpected();
        }
    }

    Value readWord(std::u16string_view word, Value v) {
        if (n_ - p_ < word.size() || std::u16string_view(s_ + p_, word.size()) != word) dataExpected();
        p_ += word.size();
        return v;
    }

    Value readNumber() {
        const size_t start = p_;
        size_t i = p_;
        if (s_[i] == u'-') ++i;
        if (i >= n_ || !isDigit(s_[i])) fail(i, u"Number expected");
        bool real = false;
        if (s_[i] == u'0') ++i;
        else while (i < n_ && isDigit(s_[i])) ++i;
        auto bad = [&]() { fail(start, u"Bad Number format --- Found     " + next(start, 20)); };
        if (i < n_ && s_[i] == u'.') {
            real = true;
            ++i;
            if (i >= n_ || !isDigit(s_[i])) bad();
            while (i < n_ && isDigit(s_[i])) ++i;
        }
        if (i < n_ && (s_[i] == u'e' || s_[i] == u'E')) {
            real = true;
            ++i;
            if (i < n_ && (s_[i] == u'+' || s_[i] == u'-')) ++i;
            if (i >= n_ || !isDigit(s_[i])) bad();
            while (i < n_ && isDigit(s_[i])) ++i;
        }
        if (i < n_) {
            char16_t c = s_[i];
            if (c == u'+' || c == u'-' || c == u'.' || isDigit(c) || isLetter(c)) bad();
        }
        p_ = i;
        const size_t len = i - start;
        if (len >= 22) return Value::String(std::u16string(s_ + start, len));
        char buf[24];
        for (size_t k = 0; k < len; ++k) buf[k] = char(s_[start + k]);
        if (real) {
            double d;
            auto r = std::from_chars(buf, buf + len, d);
            if (r.ec != std::errc() || !std::isfinite(d)) {
                // Out of range: the parse of the value model keeps tiny values as 0.
                double t;
                if (tryTextToFloat(std::u16string_view(s_ + start, len), t)) return Value::Float(t);
                return Value::String(std::u16string(s_ + start, len));
            }
            return Value::Float(d);
        }
        int64_t v;
        auto r = std::from_chars(buf, buf + len, v);
        if (r.ec != std::errc()) return Value::String(std::u16string(s_ + start, len));
        return Value::LargeInt(v);
    }

    // Reads a string at p_ (which must be a quotation mark) and decodes it.
    void readString(std::u16string& out) {
        const size_t open = p_;
        size_t i = p_ + 1;
        // Fast path: no escapes.
        size_t j = i;
        while (j < n_ && s_[j] != u'"' && s_[j] != u'\\') ++j;
        if (j < n_ && s_[j] == u'"') {
            out.assign(s_ + i, j - i);
            p_ = j + 1;
            return;
        }
        out.assign(s_ + i, j - i);
        i = j;
        while (true) {
            if (i >= n_) fail(open, u"String closing\" missing");
            char16_t c = s_[i];
            if (c == u'"') break;
            if (c != u'\\') {
                size_t k = i;
                while (k < n_ && s_[k] != u'"' && s_[k] != u'\\') ++k;
                out.append(s_ + i, k - i);
                i = k;
                continue;
            }
            if (i + 1 >= n_) fail(i, u"Escape sequence broken \\");
            char16_t e = s_[i + 1];
            switch (e) {
                case u'"': out += u'"'; break;
                case u'\\': out += u'\\'; break;
                case u'/': out += u'/'; break;
                case u'b': out += u'\b'; break;
                case u'f': out += u'\f'; break;
                case u'n': out += u'\n'; break;
                case u'r': out += u'\r'; break;
                case u't': out += u'\t'; break;
                case u'u': {
                    uint32_t v = 0;
                    for (size_t k = 0; k < 4; ++k) {
                        int h = i + 2 + k < n_ ? hexValue(s_[i + 2 + k]) : -1;
                        if (h < 0)
                            raise(u"JSON Error: Bad Hex Char in escape sequence \\" +
                                  std::u16string(s_ + i + 1, std::min<size_t>(5, n_ - (i + 1))));
                        v = (v << 4) | uint32_t(h);
                    }
                    out += char16_t(v);
                    i += 6;
                    continue;
                }
                default:
                    fail(i, u"Unknown escape sequence \\" + next(i + 1, 10));
            }
            i += 2;
        }
        p_ = i + 1;
    }

    bool rawStartsWith(size_t at, std::u16string_view prefix) const {
        return n_ - at >= prefix.size() && std::u16string_view(s_ + at, prefix.size()) == prefix;
    }

    Value readStringValue() {
        const size_t open = p_;
        std::u16string text;
        readString(text);
        if (!rawStartsWith(open + 1, u"\\/")) return Value::Text(std::move(text));
        if (rawStartsWith(open + 1, u"\\/Date(")) return Value::DateTime(typedDate(text.substr(6)));
        if (rawStartsWith(open + 1, u"\\/date\\/")) return Value::DateTime(Str2DateTime(std::u16string_view(text).substr(6)));
        if (rawStartsWith(open + 1, u"\\/base64\\/")) {
            auto bytes = base64Decode(std::u16string_view(text).substr(8));
            if (!bytes) raiseUtf8("Invalid Base64 data.");
            return Value::ByteStream(std::move(*bytes), 0);
        }
        if (rawStartsWith(open + 1, u"\\/error\\/")) return typedError(std::u16string_view(text).substr(7));
        return Value::Text(std::move(text));
    }

    // "<ms>[+|-zone])..." -> date-time.
    static double typedDate(std::u16string_view t) {
        auto invalid = []() { raiseUtf8("EConvertError", "Invalid DateTime format.\r\nInvalid date format."); };
        size_t i = 0;
        bool neg = false;
        if (i < t.size() && t[i] == u'-') { neg = true; ++i; }
        size_t d0 = i;
        __int128 m = 0;
        while (i < t.size() && isDigit(t[i]) && i - d0 < 20) m = m * 10 + (t[i++] - u'0');
        if (i == d0) invalid();
        int64_t zone = 0;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
            bool zneg = t[i] == u'-';
            ++i;
            size_t z0 = i;
            int64_t z = 0;
            while (i < t.size() && isDigit(t[i]) && i - z0 < 4) z = z * 10 + (t[i++] - u'0');
            if (i == z0) invalid();
            zone = zneg ? z : -z;
        }
        if (i >= t.size() || t[i] != u')') invalid();
        double ms = double(neg ? -m : m) + double(zone) * 36000.0;
        return unixMsToDateTime(ms);
    }

    static Value typedError(std::u16string_view t) {
        size_t cut = t.find(kErrorDataMarker);
        std::u16string_view text = t.substr(0, cut);
        Value data;
        if (cut != std::u16string_view::npos) data = readJSON(t.substr(cut + kErrorDataMarker.size()));
        int32_t code = 0;
        std::u16string message(text);
        if (!text.empty() && text[0] == u'#') {
            size_t colon = text.find(u':');
            std::u16string_view codeText = text.substr(1, colon == std::u16string_view::npos ? text.npos : colon - 1);
            bool codeChars = !codeText.empty();
            for (char16_t c : codeText) codeChars &= isDigit(c) || c == u'+' || c == u'-';
            bool digitsOnly = !codeText.empty();
            for (char16_t c : codeText) digitsOnly &= isDigit(c);
            int32_t parsed = 0;
            if (colon != std::u16string_view::npos && colon >= 2 && codeChars && tryTextToInteger(codeText, parsed)) {
                code = parsed;
                message = std::u16string(text.substr(colon + 1));
            } else if (colon == std::u16string_view::npos && digitsOnly && tryTextToInteger(codeText, parsed)) {
                code = parsed;
                message.clear();
            }
        }
        return Value::Exception(code, std::move(message), std::move(data));
    }

    Value readArray(int budget) {
        if (budget < 0) tooDeep(u"TKwArray", p_);
        ++p_;  // [
        Ref<TKwArray> arr = TKwArray::create();
        skipBlanks();
        if (p_ < n_ && s_[p_] == u']') { ++p_; return Value::fromObject(std::move(arr)); }
        while (true) {
            arr->Add(readValue(budget - 1));
            skipBlanks();
            if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
            if (p_ < n_ && s_[p_] == u']') { ++p_; break; }
            tagFail(u']');
        }
        return Value::fromObject(std::move(arr));
    }

    Value readObject(int budget) {
        // A dataset when the first key is written "\/dsfields" or "\/dsrows".
        size_t k = p_ + 1;
        while (k < n_ && isBlank(s_[k])) ++k;
        if (rawStartsWith(k, u"\"\\/dsfields\"") || rawStartsWith(k, u"\"\\/dsrows\"")) {
            if (budget < 0) tooDeep(u"TKwDataSet", p_);
            ++p_;
            return readDataSetBody(budget);
        }
        if (budget < 0) tooDeep(u"TKwRecord", p_);
        ++p_;
        return readRecordBody(budget);
    }

    void readKey(std::u16string& key) {
        skipBlanks();
        if (p_ >= n_ || s_[p_] != u'"')
            fail(p_, u"String opening\" expected --- Found     " + next(p_, 20));
        readString(key);
    }

    // After "{": members up to "}".
    Value readRecordBody(int budget) {
        Ref<TKwRecord> rec = TKwRecord::create();
        skipBlanks();
        if (p_ < n_ && s_[p_] == u'}') { ++p_; return Value::fromObject(std::move(rec)); }
        std::u16string key;
        while (true) {
            readKey(key);
            expectChar(u':');
            Value v = readValue(budget - 1);
            if (key.empty()) key = std::u16string();  // an empty key still makes a field below
            appendMember(*rec, std::move(key), std::move(v));
            key = std::u16string();
            skipBlanks();
            if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
            if (p_ < n_ && s_[p_] == u'}') { ++p_; break; }
            tagFail(u'}');
        }
        return Value::fromObject(std::move(rec));
    }

    static void appendMember(TKwRecord& rec, std::u16string key, Value v) {
        if (key.empty()) {
            rec.Set(FieldKey(key), std::move(v));  // raises the record's empty-name message
            return;
        }
        rec.AppendField(std::move(key), std::move(v));
    }

    // After "{" of a dataset.
    Value readDataSetBody(int budget) {
        Ref<TKwDataSet> ds = TKwDataSet::create();
        bool haveFields = false, haveRows = false;
        size_t rowsKeyPos = 0;
        std::u16string key;
        while (true) {
            skipBlanks();
            size_t keyPos = p_;
            if (p_ < n_ && s_[p_] == u'"') readString(key);
            else key.clear();
            if (key == kFieldsKey) {
                if (haveFields)
                    fail(keyPos, u"DataSet {" + std::u16string(kFieldsKey) + u"} already parsed, 2nd definition found");
                expectChar(u':');
                readFieldDefs(*ds, budget);
                haveFields = true;
            } else if (key == kRowsKey) {
                if (haveRows)
                    fail(keyPos, u"DataSet {" + std::u16string(kRowsKey) + u"} already parsed, 2nd Rows definition found.");
                expectChar(u':');
                rowsKeyPos = keyPos;
                readRows(*ds, budget);
                haveRows = true;
            } else if (haveFields || haveRows) {
                fail(keyPos, u"DataSet Missing }, object structure incomplete.");
            } else {
                fail(keyPos, u"Dataset " + std::u16string(kFieldsKey) + u" or " + std::u16string(kRowsKey) +
                                 u" in {} expected");
            }
            skipBlanks();
            if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
            if (p_ < n_ && s_[p_] == u'}') { ++p_; break; }
            tagFail(u'}');
        }
        if (haveRows && !haveFields)
            fail(rowsKeyPos, u"DataSet Field definitions (" + std::u16string(kRowsKey) + u") missing.");
        ds->First();
        return Value::fromObject(std::move(ds));
    }

    void readFieldDefs(TKwDataSet& ds, int budget) {
        skipBlanks();
        if (p_ >= n_ || s_[p_] != u'[') fail(p_, u"DataSet Field definitions inside [] expected");
        if (budget - 1 < 0) tooDeep(u"TKwArray", p_);
        ++p_;
        skipBlanks();
        if (p_ < n_ && s_[p_] == u']') { ++p_; return; }
        while (true) {
            skipBlanks();
            if (p_ >= n_ || s_[p_] != u'{') fail(p_, u"Dataset Field definition inside {} expected");
            Value def = readObject(budget - 2);
            const TKwRecord* r = def.asRecord();
            if (!r) fail(p_, u"Dataset Field definition inside {} expected");
            TKwDataRow::FieldDef fd;
            fd.name = r->Get(u"name").GetText();
            const Value& type = r->Get(u"type");
            if (!type.isNull()) {
                std::u16string code = type.GetText();
                auto t = fieldTypeFromCode(code);
                if (!t) raise(u"Unknown Field Type specifier \"" + code + u"\".");
                fd.type = *t;
            }
            fd.size = r->Get(u"size").GetInteger();
            fd.required = r->Get(u"req").GetBoolean();
            ds.AppendFieldDef(std::move(fd));
            skipBlanks();
            if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
            if (p_ < n_ && s_[p_] == u']') { ++p_; break; }
            tagFail(u']');
        }
    }

    void readRows(TKwDataSet& ds, int budget) {
        skipBlanks();
        if (p_ >= n_ || s_[p_] != u'[') {
            if (p_ >= n_) tagFail(u'[');
            fail(p_, u"Data expected --- Found     " + next(p_, 20));
        }
        if (budget - 1 < 0) tooDeep(u"TKwArray", p_);
        ++p_;
        skipBlanks();
        if (p_ < n_ && s_[p_] == u']') { ++p_; return; }
        while (true) {
            skipBlanks();
            TKwDataRow::Row row;
            if (p_ < n_ && s_[p_] == u'[') {
                if (budget - 2 < 0) tooDeep(u"TKwArray", p_);
                ++p_;
                row.present = true;
                row.cells.reserve(ds.GetFieldCount());
                skipBlanks();
                if (p_ < n_ && s_[p_] == u']') {
                    ++p_;
                } else {
                    while (true) {
                        row.cells.push_back(readValue(budget - 3));
                        skipBlanks();
                        if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
                        if (p_ < n_ && s_[p_] == u']') { ++p_; break; }
                        tagFail(u']');
                    }
                }
            } else {
                Value v = readValue(budget - 2);
                if (!v.isNull()) {
                    row.present = true;  // a lone value is a row of one cell
                    row.cells.push_back(std::move(v));
                }
            }
            ds.AppendRow(std::move(row));
            skipBlanks();
            if (p_ < n_ && s_[p_] == u',') { ++p_; continue; }
            if (p_ < n_ && s_[p_] == u']') { ++p_; break; }
            tagFail(u']');
        }
    }

    const char16_t* s_;
    size_t n_;
    size_t p_ = 0;
};
}  // namespace

Value readJSON(std::u16string_view text, JsonTop top) {
    Reader r(text);
    return r.readTop(top);
}

Value readJSON(std::string_view utf8, JsonTop top) {
    std::u16string text = utf8ToUtf16(utf8);
    return readJSON(std::u16string_view(text), top);
}

}  // namespace kw::values
