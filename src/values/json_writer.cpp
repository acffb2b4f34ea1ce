// JSON writer. Compact, pure ASCII output appended to one buffer; containers are
// walked with an explicit stack (no depth limit, no recursion).
//
//   record   {"name":value,...}            empty fields as null
//   array    [value,...]                   empty slots as null
//   dataset  {"\/dsfields":[{"name":"id","type":"I"[,"size":n][,"req":true]},...],
//             "\/dsrows":[[cell,...]|null,...]}
//   bytes    "\/base64\/<base64>"
//   error    "\/error\/<text>[<marker><data JSON>]"   (all escaped inside the string)
//   date     "YYYY-MM-DD[THH:NN:SS[.mmm]]" | "HH:NN:SS[.mmm]" | "" for 0
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"

namespace kw::values {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Appends to one std::string used as a growing buffer: capacity grows by
// doubling and is zero-filled only then; finish() cuts it to the written length.
class Sink {
public:
    explicit Sink(std::string& s) : s_(s), len_(s.size()) {}
    Sink(const Sink&) = delete;
    ~Sink() { s_.resize(len_); }
    // Room for n more characters at the returned pointer; commit(n) keeps them.
    char* room(size_t n) {
        if (s_.size() - len_ < n) s_.resize(std::max(s_.size() * 2, len_ + n + 256));
        return s_.data() + len_;
    }
    void commit(size_t n) { len_ += n; }
    Sink& operator+=(char c) {
        *room(1) = c;
        ++len_;
        return *this;
    }
    Sink& operator+=(std::string_view v) {
        std::memcpy(room(v.size()), v.data(), v.size());
        len_ += v.size();
        return *this;
    }
    void append(const char* p, size_t n) { *this += std::string_view(p, n); }

private:
    std::string& s_;
    size_t len_;
};

// Escaped length of one UTF-16 unit: 1 (itself), 2 (short escape) or 6 (\u).
inline size_t escapedLength(char16_t c) {
    if (c >= 0x20 && c < 0x7F) return (c == u'"' || c == u'\\') ? 2 : 1;
    switch (c) {
        case u'\b': case u'\t': case u'\n': case u'\f': case u'\r': return 2;
        default: return 6;
    }
}

template <class Char>
void appendEscaped(Sink& out, const Char* s, size_t n) {
    // Most strings need no escape: one branch-free check, then a narrowing copy.
    bool special = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = uint32_t(s[i]);
        special |= (c < 0x20) | (c >= 0x7F) | (c == '"') | (c == '\\');
    }
    if (!special) {
        char* o = out.room(n);
        for (size_t i = 0; i < n; ++i) o[i] = char(s[i]);
        out.commit(n);
        return;
    }
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) len += escapedLength(char16_t(s[i]));
    char* o = out.room(len);
    out.commit(len);
    for (size_t i = 0; i < n; ++i) {
        char16_t c = char16_t(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            if (c == u'"' || c == u'\\') *o++ = '\\';
            *o++ = char(c);
            continue;
        }
        char e = 0;
        switch (c) {
            case u'\b': e = 'b'; break;
            case u'\t': e = 't'; break;
            case u'\n': e = 'n'; break;
            case u'\f': e = 'f'; break;
            case u'\r': e = 'r'; break;
            default: break;
        }
        *o++ = '\\';
        if (e) { *o++ = e; continue; }
        *o++ = 'u';
        *o++ = kHex[(c >> 12) & 15];
        *o++ = kHex[(c >> 8) & 15];
        *o++ = kHex[(c >> 4) & 15];
        *o++ = kHex[c & 15];
    }
}

void appendEscaped(Sink& out, std::u16string_view s) { appendEscaped(out, s.data(), s.size()); }
void appendEscapedAscii(Sink& out, std::string_view s) {
    appendEscaped(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void pad(Sink& out, int v, int width) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    if (v < 0) out += '-';
    for (int k = int(r.ptr - buf); k < width; ++k) out += '0';
    out.append(buf, size_t(r.ptr - buf));
}

void appendDateTime(Sink& out, double v) {
    if (v == 0 || !std::isfinite(v)) return;
    const double whole = std::trunc(v);
    DateTimeParts p = decodeDateTime(v);
    if (whole != 0) {
        pad(out, p.date.year, 4);
        out += '-';
        pad(out, p.date.month, 2);
        out += '-';
        pad(out, p.date.day, 2);
        if (v == whole) return;
        out += 'T';
    }
    pad(out, p.time.hour, 2);
    out += ':';
    pad(out, p.time.minute, 2);
    out += ':';
    pad(out, p.time.second, 2);
    if (p.time.millisecond != 0) {
        out += '.';
        pad(out, p.time.millisecond, 3);
    }
}

void appendInt(Sink& out, int64_t v) {
    char* o = out.room(24);
    out.commit(size_t(std::to_chars(o, o + 24, v).ptr - o));
}
void appendUInt(Sink& out, uint64_t v) {
    char* o = out.room(24);
    out.commit(size_t(std::to_chars(o, o + 24, v).ptr - o));
}

struct Frame {
    const Object* obj;
    size_t i = 0;
    size_t j = size_t(-1);  // datasets: cell index in the open row, -1 between rows
};

void writeDataSetHead(const TKwDataSet& d, Sink& out) {
    out += "{\"\\/dsfields\":[";
    bool first = true;
    for (const auto& f : d.fieldDefs()) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":\"";
        appendEscaped(out, f.name);
        out += "\",\"type\":\"";
        out += fieldTypeCode(f.type);
        out += '"';
        if (f.size != 0) {
            out += ",\"size\":";
            appendInt(out, f.size);
        }
        if (f.required) out += ",\"req\":true";
        out += '}';
    }
    out += "],\"\\/dsrows\":[";
}

// Writes one value; a container is opened and pushed for the loop to finish.
void writeOne(const Value& v, Sink& out, std::vector<Frame>& stack) {
    switch (v.kind()) {
        case kw_Null: out += "null"; return;
        case kw_Boolean: out += v.rawBoolean() ? "true" : "false"; return;
        case kw_Integer: appendInt(out, v.rawInteger()); return;
        case kw_Cardinal: appendUInt(out, v.rawCardinal()); return;
        case kw_LargeInt: case kw_OID: appendInt(out, v.rawLargeInt()); return;
        case kw_Float: out.commit(formatFloatAscii(v.rawFloat(), out.room(48))); return;
        case kw_Currency: out.commit(formatCurrencyAscii(KwCurrency{v.rawLargeInt()}, out.room(32))); return;
        case kw_DateTime:
            out += '"';
            appendDateTime(out, v.rawFloat());
            out += '"';
            return;
        case kw_Text: case kw_String: case kw_WideString: case kw_Variable:
            out += '"';
            appendEscaped(out, *v.textPtr());
            out += '"';
            return;
        case kw_ByteArray: case kw_ByteStream:
            out += "\"\\/base64\\/";
            base64EncodeTo(*v.bytesPtr(), out.room(base64Length(v.bytesPtr()->size())));
            out.commit(base64Length(v.bytesPtr()->size()));
            out += '"';
            return;
        case kw_Exception: {
            const ExceptionObject* e = v.asException();
            out += "\"\\/error\\/";
            appendEscaped(out, e->textForm());
            if (!e->data.isNull()) {
                appendEscaped(out, kErrorDataMarker);
                std::string inner;
                writeJSON(e->data, inner);
                appendEscapedAscii(out, inner);
            }
            out += '"';
            return;
        }
        case kw_Record: case kw_Function: out += '{'; break;
        case kw_Array: out += '['; break;
        case kw_DataSet: writeDataSetHead(*v.asDataSet(), out); break;
        default: out += "null"; return;
    }
    stack.push_back(Frame{v.object()});
}

void run(std::vector<Frame>& stack, Sink& out) {
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Object* o = f.obj;
        const Value* next = nullptr;
        switch (o->kind()) {
            case kw_Record: case kw_Function: {
                const auto& fields = static_cast<const TKwRecord*>(o)->fields();
                if (f.i == fields.size()) { out += '}'; stack.pop_back(); continue; }
                if (f.i != 0) out += ',';
                out += '"';
                appendEscaped(out, fields[f.i].name);
                out += "\":";
                next = &fields[f.i++].value;
                break;
            }
            case kw_Array: {
                const auto& items = static_cast<const TKwArray*>(o)->items();
                if (f.i == items.size()) { out += ']'; stack.pop_back(); continue; }
                if (f.i != 0) out += ',';
                next = &items[f.i++];
                break;
            }
            case kw_DataSet: {
                const auto& rows = static_cast<const TKwDataSet*>(o)->rows();
                if (f.j == size_t(-1)) {
                    if (f.i == rows.size()) { out += "]}"; stack.pop_back(); continue; }
                    if (f.i != 0) out += ',';
                    if (!rows[f.i].present) { out += "null"; ++f.i; continue; }
                    out += '[';
                    f.j = 0;
                    continue;
                }
                const auto& cells = rows[f.i].cells;
                if (f.j == cells.size()) { out += ']'; ++f.i; f.j = size_t(-1); continue; }
                if (f.j != 0) out += ',';
                next = &cells[f.j++];
                break;
            }
            default: stack.pop_back(); continue;
        }
        writeOne(*next, out, stack);  // may push (f is not used afterwards)
    }
}
}  // namespace

void writeJSONString(std::u16string_view text, std::string& buffer) {
    Sink out(buffer);
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

std::string dateTimeToJSONText(double v) {
    std::string text;
    {
        Sink out(text);
        appendDateTime(out, v);
    }
    return text;
}

void writeJSON(const Value& v, std::string& buffer) {
    Sink out(buffer);
    std::vector<Frame> stack;
    writeOne(v, out, stack);
    run(stack, out);
}

void writeJSON(const Object& obj, std::string& buffer) {
    Sink out(buffer);
    std::vector<Frame> stack;
    switch (obj.kind()) {
        case kw_Record: case kw_Function: out += '{'; break;
        case kw_Array: out += '['; break;
        case kw_DataSet: writeDataSetHead(static_cast<const TKwDataSet&>(obj), out); break;
        default: {
            // Simple payloads are only reached through values.
            Ref<Object> hold(const_cast<Object*>(&obj));
            Value v = Value::fromObject(hold);
            writeOne(v, out, stack);
            return;
        }
    }
    stack.push_back(Frame{&obj});
    run(stack, out);
}

void Value::appendJSON(std::string& out) const { writeJSON(*this, out); }

}  // namespace kw::values
