// JSON writer. Compact output appended to one buffer of bytes or of UTF-16 code
// units; containers are walked with an explicit stack (no depth limit, no
// recursion). Pure ASCII unless the envelope mode writes characters as themselves.
//
//   record   {"name":value,...}            empty fields as null
//   array    [value,...]                   empty slots as null
//   dataset  {"\/dsfields":[{"name":"id","type":"I"[,"size":n][,"req":true]},...],
//             "\/dsrows":[[cell,...]|null,...]}
//   bytes    "\/base64\/<base64>"
//   error    "\/error\/<text>[<marker><data JSON>]"   (all escaped inside the string)
//   date     "YYYY-MM-DD[THH:NN:SS[.mmm]]" | "HH:NN:SS[.mmm]" | "" for 0
//
// The stored form (writeStoredJSON) differs in two kinds only, so that a read
// gives them back:
//   date     "\/Date(<ms since 1970>)\/"
//   float    always with a "." or an exponent ("2.0", "1E20")
// and refuses what has no such form: code values and floats that are not finite.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/json.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/record.hpp"

namespace kw::values {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Appends to one string used as a growing buffer (bytes or UTF-16 code units):
// capacity grows by doubling and is zero-filled only then; the destructor cuts
// it to the written length. Carries the escaping mode of the text it writes.
template <class Buffer>
class Sink {
public:
    using Unit = typename Buffer::value_type;
    Sink(Buffer& s, JsonEscapes escapes, bool stored = false)
        : s_(s), len_(s.size()), escapes_(escapes), stored_(stored) {}
    Sink(const Sink&) = delete;
    ~Sink() { s_.resize(len_); }
    JsonEscapes escapes() const { return escapes_; }
    // The stored form (see the top of the file).
    bool stored() const { return stored_; }
    // Room for n more units at the returned pointer; commit(n) keeps them.
    Unit* room(size_t n) {
        if (s_.size() - len_ < n) [[unlikely]]
            grow(n);
        return s_.data() + len_;
    }
    void commit(size_t n) { len_ += n; }
    Sink& operator+=(char c) {
        *room(1) = Unit(c);
        ++len_;
        return *this;
    }
    // ASCII text.
    Sink& operator+=(std::string_view v) {
        Unit* o = room(v.size());
        if constexpr (sizeof(Unit) == 1) std::memcpy(o, v.data(), v.size());
        else
            for (size_t k = 0; k < v.size(); ++k) o[k] = Unit(static_cast<unsigned char>(v[k]));
        len_ += v.size();
        return *this;
    }
    void append(const char* p, size_t n) { *this += std::string_view(p, n); }
    // ASCII text that format(char* buffer) writes, at most max characters
    // (formatted in place when the buffer holds bytes).
    template <size_t max, class Format>
    void appendFormatted(Format format) {
        if constexpr (sizeof(Unit) == 1) {
            commit(format(room(max)));
        } else {
            char buf[max];
            append(buf, format(buf));
        }
    }

private:
    // Out of line, so that room() stays small enough to inline everywhere. A text
    // that would pass the run's memory budget is refused before its buffer grows.
    [[gnu::noinline]] void grow(size_t n) {
        const size_t size = std::max(s_.size() * 2, len_ + n + 256);
        checkMemory(uint64_t(size) * sizeof(Unit));
        s_.resize(size);
    }

    Buffer& s_;
    size_t len_;
    JsonEscapes escapes_;
    bool stored_;
};

// What follows the backslash for each ASCII character that needs an escape
// ('u' for the \u00XX form); 0 for characters copied as they are.
constexpr struct EscapeTable {
    char e[128] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) e[c] = 'u';
        e[int('\b')] = 'b';
        e[int('\t')] = 't';
        e[int('\n')] = 'n';
        e[int('\f')] = 'f';
        e[int('\r')] = 'r';
        e[int('"')] = '"';
        e[int('\\')] = '\\';
        e[0x7F] = 'u';
    }
} kEscape;

// Lane masks for SWAR over one 64-bit word of code units (8 bytes or 4 UTF-16
// units): ones(k) repeats k in every lane, high is the top bit of each lane's
// ASCII range (0x80).
template <class Char>
constexpr uint64_t ones(uint64_t k) {
    return sizeof(Char) == 1 ? k * 0x0101010101010101ULL : k * 0x0001000100010001ULL;
}
// True when every unit of the word is printable ASCII other than '"' and '\\'
// (copied unchanged). May answer false for a plain word only when it is not:
// every test below is exact for units below 0x80.
template <class Char>
inline bool plainWord(uint64_t w) {
    constexpr uint64_t high = ones<Char>(0x80);
    constexpr uint64_t notAscii = sizeof(Char) == 1 ? 0 : ones<Char>(0xFF80);
    if (w & (high | notAscii)) return false;
    // Each test sets bit 7 of a lane: unit >= 0x20, unit != 0x7F, unit != '"', != '\\'.
    uint64_t geSpace = w + ones<Char>(0x60);
    uint64_t isDel = w + ones<Char>(0x01);
    uint64_t q = w ^ ones<Char>(0x22), b = w ^ ones<Char>(0x5C);
    // For x < 0x80: x + 0x7F has bit 7 set exactly when x != 0.
    uint64_t notQuote = q + ones<Char>(0x7F), notBackslash = b + ones<Char>(0x7F);
    return ((geSpace & ~isDel & notQuote & notBackslash) & high) == high;
}

// Escapes units of text (bytes of ASCII text or UTF-16 code units) into out.
template <class Buffer, class Char>
void appendEscaped(Sink<Buffer>& out, const Char* s, size_t n) {
    using Unit = typename Sink<Buffer>::Unit;
    // Characters the ASCII form writes as \uXXXX stay themselves in the envelope
    // (a UTF-16 target only: bytes are always written as ASCII).
    const bool asThemselves = sizeof(Unit) == 2 && out.escapes() == JsonEscapes::Envelope;
    // In slices, so the room asked for (6 units per unit at worst) stays small.
    constexpr size_t kSlice = 4096;
    constexpr size_t kPerWord = 8 / sizeof(Char);
    for (size_t at = 0; at < n; at += kSlice) {
        const size_t end = std::min(n, at + kSlice);
        Unit* const o0 = out.room((end - at) * 6);
        Unit* o = o0;
        size_t i = at;
        while (i < end) {
            while (i + kPerWord <= end) {
                uint64_t w;
                std::memcpy(&w, s + i, 8);
                if (!plainWord<Char>(w)) break;
                if constexpr (sizeof(Unit) == sizeof(Char)) std::memcpy(o, s + i, 8);
                else
                    for (size_t k = 0; k < kPerWord; ++k) o[k] = Unit(s[i + k]);
                o += kPerWord;
                i += kPerWord;
            }
            if (i >= end) break;
            const uint32_t c = uint32_t(s[i++]);
            char e = 'u';
            if (c < 0x80) {
                e = kEscape.e[c];
                if (!e) {
                    *o++ = Unit(c);
                    continue;
                }
            }
            if (e == 'u' && asThemselves) {
                *o++ = Unit(c);
                continue;
            }
            *o++ = '\\';
            *o++ = Unit(e);
            if (e != 'u') continue;
            *o++ = Unit(kHex[(c >> 12) & 15]);
            *o++ = Unit(kHex[(c >> 8) & 15]);
            *o++ = Unit(kHex[(c >> 4) & 15]);
            *o++ = Unit(kHex[c & 15]);
        }
        out.commit(size_t(o - o0));
    }
}

template <class Buffer>
void appendEscaped(Sink<Buffer>& out, std::u16string_view s) {
    appendEscaped(out, s.data(), s.size());
}
template <class Buffer>
void appendEscapedAscii(Sink<Buffer>& out, std::string_view s) {
    appendEscaped(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

template <class Buffer>
void pad(Sink<Buffer>& out, int v, int width) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    if (v < 0) out += '-';
    for (int k = int(r.ptr - buf); k < width; ++k) out += '0';
    out.append(buf, size_t(r.ptr - buf));
}

template <class Buffer>
void appendDateTime(Sink<Buffer>& out, double v) {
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

template <class Buffer, class Int>
void appendInt(Sink<Buffer>& out, Int v) {
    out.template appendFormatted<24>([v](char* o) { return size_t(std::to_chars(o, o + 24, v).ptr - o); });
}

// The tree is walked in pointer-chasing order (value -> object -> text or
// element storage), so the walk is bound by memory latency. Touching the
// objects two elements ahead and their contents one element ahead overlaps
// those waits.
inline void prefetchObject(const Value& v) {
    if (const Object* o = v.object()) __builtin_prefetch(o);
}
inline void prefetchContent(const Value& v) {
    const Object* o = v.object();
    if (!o) return;
    switch (o->kind()) {
        case kw_Text:
        case kw_String:
        case kw_WideString:
        case kw_Variable: __builtin_prefetch(static_cast<const TextObject*>(o)->view().data()); return;
        case kw_Record:
        case kw_Function: __builtin_prefetch(static_cast<const TKwRecord*>(o)->fields().data()); return;
        case kw_Array: __builtin_prefetch(static_cast<const TKwArray*>(o)->items().data()); return;
        default: return;
    }
}
template <class List, class Get>
inline void prefetchAhead(const List& list, size_t i, Get get) {
    if (i + 2 < list.size()) prefetchObject(get(list[i + 2]));
    if (i + 1 < list.size()) prefetchContent(get(list[i + 1]));
}

struct Frame {
    const Object* obj;
    size_t i = 0;
    size_t j = size_t(-1);  // datasets: cell index in the open row, -1 between rows
};

template <class Buffer>
void writeDataSetHead(const TKwDataSet& d, Sink<Buffer>& out) {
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

template <class Buffer>
void appendStoredFloat(Sink<Buffer>& out, double f) {
    if (!std::isfinite(f)) raiseUtf8("A float that is not finite has no stored form.");
    char buf[48];
    size_t n = formatFloatAscii(f, buf);
    out.append(buf, n);
    if (std::string_view(buf, n).find_first_of(".E") == std::string_view::npos) out += ".0";
}

template <class Buffer>
void appendStoredDateTime(Sink<Buffer>& out, double v) {
    const double ms = std::round((v - kUnixEpochDays) * double(kMsPerDay));
    out += "\"\\/Date(";
    appendInt(out, int64_t(ms));
    out += ")\\/\"";
}

// Writes one value; a container is opened and pushed for the loop to finish.
template <class Buffer>
void writeOne(const Value& v, Sink<Buffer>& out, std::vector<Frame>& stack) {
    switch (v.kind()) {
        case kw_Null: out += "null"; return;
        case kw_Boolean: out += v.rawBoolean() ? "true" : "false"; return;
        case kw_Integer: appendInt(out, v.rawInteger()); return;
        case kw_Cardinal: appendInt(out, v.rawCardinal()); return;
        case kw_LargeInt:
        case kw_OID: appendInt(out, v.rawLargeInt()); return;
        case kw_Float:
            if (out.stored()) return appendStoredFloat(out, v.rawFloat());
            out.template appendFormatted<48>([f = v.rawFloat()](char* o) { return formatFloatAscii(f, o); });
            return;
        case kw_Currency:
            out.template appendFormatted<32>(
                [c = KwCurrency{v.rawLargeInt()}](char* o) { return formatCurrencyAscii(c, o); });
            return;
        case kw_DateTime:
            if (out.stored()) return appendStoredDateTime(out, v.rawFloat());
            out += '"';
            appendDateTime(out, v.rawFloat());
            out += '"';
            return;
        case kw_Text:
        case kw_String:
        case kw_WideString:
        case kw_Variable:
            out += '"';
            appendEscaped(out, *v.textPtr());
            out += '"';
            return;
        case kw_ByteArray:
        case kw_ByteStream:
            out += "\"\\/base64\\/";
            if constexpr (sizeof(typename Sink<Buffer>::Unit) == 1) {
                base64EncodeTo(*v.bytesPtr(), out.room(base64Length(v.bytesPtr()->size())));
                out.commit(base64Length(v.bytesPtr()->size()));
            } else {
                out += base64Encode(*v.bytesPtr());
            }
            out += '"';
            return;
        case kw_Exception: {
            const ExceptionObject* e = v.asException();
            out += "\"\\/error\\/";
            // A message alone (code 0) that starts with "#" would be read back as
            // a code and the rest: "#0:" before it keeps it whole.
            if (e->code == 0 && !e->message.empty() && e->message[0] == u'#') out += "#0:";
            appendEscaped(out, e->textForm());
            if (!e->data.isNull()) {
                appendEscaped(out, kErrorDataMarker);
                // The data's own JSON text is the ASCII form in every mode.
                std::string inner;
                writeJSON(e->data, inner);
                appendEscapedAscii(out, inner);
            }
            out += '"';
            return;
        }
        case kw_Function:
            if (out.stored()) raiseUtf8("A code value has no stored form.");
            out += '{';
            break;
        case kw_Record: out += '{'; break;
        case kw_Array: out += '['; break;
        case kw_DataSet: writeDataSetHead(*v.asDataSet(), out); break;
        default: out += "null"; return;
    }
    stack.push_back(Frame{v.object()});
}

template <class Buffer>
void run(std::vector<Frame>& stack, Sink<Buffer>& out) {
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Object* o = f.obj;
        const Value* next = nullptr;
        switch (o->kind()) {
            case kw_Record:
            case kw_Function: {
                const auto& fields = static_cast<const TKwRecord*>(o)->fields();
                if (f.i == fields.size()) {
                    out += '}';
                    stack.pop_back();
                    continue;
                }
                if (f.i != 0) out += ',';
                out += '"';
                prefetchAhead(fields, f.i, [](const TKwRecord::Field& x) -> const Value& { return x.value; });
                appendEscaped(out, fields[f.i].name);
                out += "\":";
                next = &fields[f.i++].value;
                break;
            }
            case kw_Array: {
                const auto& items = static_cast<const TKwArray*>(o)->items();
                if (f.i == items.size()) {
                    out += ']';
                    stack.pop_back();
                    continue;
                }
                if (f.i != 0) out += ',';
                prefetchAhead(items, f.i, [](const Value& x) -> const Value& { return x; });
                next = &items[f.i++];
                break;
            }
            case kw_DataSet: {
                const auto& rows = static_cast<const TKwDataSet*>(o)->rows();
                if (f.j == size_t(-1)) {
                    if (f.i == rows.size()) {
                        out += "]}";
                        stack.pop_back();
                        continue;
                    }
                    if (f.i != 0) out += ',';
                    if (!rows[f.i].present) {
                        out += "null";
                        ++f.i;
                        continue;
                    }
                    out += '[';
                    f.j = 0;
                    continue;
                }
                const auto& cells = rows[f.i].cells;
                if (f.j == cells.size()) {
                    out += ']';
                    ++f.i;
                    f.j = size_t(-1);
                    continue;
                }
                if (f.j != 0) out += ',';
                prefetchAhead(cells, f.j, [](const Value& x) -> const Value& { return x; });
                next = &cells[f.j++];
                break;
            }
            default: stack.pop_back(); continue;
        }
        writeOne(*next, out, stack);  // may push (f is not used afterwards)
    }
}
template <class Buffer>
void writeValue(const Value& v, Buffer& buffer, JsonEscapes escapes, bool stored = false) {
    Sink out(buffer, escapes, stored);
    std::vector<Frame> stack;
    writeOne(v, out, stack);
    run(stack, out);
}

template <class Buffer>
void writeObject(const Object& obj, Buffer& buffer, JsonEscapes escapes) {
    Sink out(buffer, escapes);
    std::vector<Frame> stack;
    switch (obj.kind()) {
        case kw_Record:
        case kw_Function: out += '{'; break;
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
}  // namespace

void writeJSONString(std::u16string_view text, std::string& buffer) {
    Sink out(buffer, JsonEscapes::Ascii);
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

std::string dateTimeToJSONText(double v) {
    std::string text;
    {
        Sink out(text, JsonEscapes::Ascii);
        appendDateTime(out, v);
    }
    return text;
}

void writeJSON(const Value& v, std::string& buffer) { writeValue(v, buffer, JsonEscapes::Ascii); }
void writeStoredJSON(const Value& v, std::string& buffer) { writeValue(v, buffer, JsonEscapes::Ascii, true); }
void writeJSON(const Object& obj, std::string& buffer) { writeObject(obj, buffer, JsonEscapes::Ascii); }
void writeJSON(const Value& v, std::u16string& buffer, JsonEscapes escapes) { writeValue(v, buffer, escapes); }
void writeJSON(const Object& obj, std::u16string& buffer, JsonEscapes escapes) { writeObject(obj, buffer, escapes); }

void Value::appendJSON(std::string& out) const { writeJSON(*this, out); }

}  // namespace kw::values
