// JSON reader: one pass over the whole text with one position index, on
// UTF-16 text or directly on UTF-8 bytes (no copy of the input; string contents
// are decoded as they are read, invalid UTF-8 becoming U+FFFD). Recursion is
// bounded by the nesting budget (kJsonMaxNesting levels). Positions in messages
// are 0-based UTF-16 offsets whatever the input encoding.
#include <charconv>
#include <cmath>

#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/json.hpp"
#include "kw/values/object_arena.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
// Both keys are held in decoded form, because readDataSetBody compares them after readString has
// turned "\/" into "/". The choice between dataset and record is made earlier, in readObject, on
// the raw spelling with its backslash.
constexpr std::u16string_view kFieldsKey = u"/dsfields";
constexpr std::u16string_view kRowsKey = u"/dsrows";

// The first comparison settles ordinary text in one test, since the accepted blanks all lie at or
// below the space. Form feed counts as blank too; other control characters do not and end a run of
// blanks.
inline bool isBlank(char16_t c) {
    return c <= u' ' && (c == u' ' || c == u'\t' || c == u'\f' || c == u'\r' || c == u'\n');
}
inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// SWAR over 8 input bytes (little-endian): a bit 7 set in every byte lane
// that stops a plain run. Exact: no lane is marked that should not be.
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
// Copies b into all eight byte lanes by multiplication: 0x22 becomes 0x2222222222222222. XOR with
// that word turns exactly the lanes equal to b into zero.
constexpr uint64_t bytes(uint8_t b) { return b * 0x0101010101010101ULL; }
// In each lane, adding 0x7F to the low seven bits sets bit 7 when one of them is set. The sum is
// at most 0xFE, so nothing carries into the next lane. Lane 0x00 gives 0x7F, inverted 0x80
// (marked); lane 0x01 gives 0x80, with kLow7 0xFF, inverted 0 (unmarked).
inline uint64_t zeroLanes(uint64_t t) { return ~(((t & kLow7) + kLow7) | t | kLow7); }
// '"', '\\' or a byte of a multi-byte sequence.
inline uint64_t stopsAscii(uint64_t w) { return zeroLanes(w ^ bytes('"')) | zeroLanes(w ^ bytes('\\')) | (w & kHigh); }
// '"' or '\\'.
inline uint64_t stopsText(uint64_t w) { return zeroLanes(w ^ bytes('"')) | zeroLanes(w ^ bytes('\\')); }

// First position from i (at most n) whose byte is marked by stops().
template <uint64_t (*stops)(uint64_t)>
inline size_t scanRun(const unsigned char* b, size_t i, size_t n) {
    // Full words are taken while 8 bytes remain, so no load reaches past n. The lowest marked lane
    // is the earliest byte in little-endian order: a mask of 0x800000 has 23 trailing zeros, and
    // 23 / 8 gives byte 2.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // The position may have any alignment, so the word is loaded with a copy and not through a
        // cast pointer.
        __builtin_memcpy(&w, b + i, 8);
        if (uint64_t m = stops(w)) return i + size_t(__builtin_ctzll(m) / 8);
    }
    // The last bytes are tested one at a time in the lowest lane. The seven upper lanes are zero,
    // which neither stop function marks, so a non-zero result speaks for b[i] alone.
    for (; i < n; ++i) {
        uint64_t w = b[i];
        if (stops(w)) return i;
    }
    // n means that no stop was found; callers must compare the result with n before they read the
    // byte there.
    return n;
}

// The keys of a document repeat (every element of a list of records has the
// same ones): the hashes of the short plain ones are kept by their bytes, per
// thread across reads.
class KeyCache {
public:
    // A key of at most 15 plain ASCII bytes whose opening quotation mark is at
    // b[p] (with room after it for two 8-byte loads): its length and asciiIHash,
    // and p moved past the closing quotation mark. False for any other key.
    bool find(const unsigned char* b, size_t& p, size_t n, uint32_t& length, uint32_t& hash) {
        const size_t i = p + 1;
        // Both 8-byte loads must stay inside the input. A key too near the end of the text is
        // therefore refused here, however short, and goes through readString with the same
        // outcome.
        if (n - i < 16) return false;
        uint64_t lo, hi;
        __builtin_memcpy(&lo, b + i, 8);
        __builtin_memcpy(&hi, b + i + 8, 8);
        size_t len;
        // The stop lies in the first word, so the key has 0 to 7 bytes. What follows it is masked
        // off, as the comparison below covers whole words: for "name" the length is 4 and the mask
        // 0xFFFFFFFF. For an empty key the mask is 0.
        if (uint64_t m = stopsAscii(lo)) {
            len = size_t(__builtin_ctzll(m) / 8);
            lo &= (uint64_t(1) << (8 * len)) - 1;
            hi = 0;
        } else if (uint64_t m = stopsAscii(hi)) {
            // The first word is entirely key, so the length is 8 to 15, and just the second word
            // needs its tail cleared.
            len = 8 + size_t(__builtin_ctzll(m) / 8);
            hi &= (uint64_t(1) << (8 * (len - 8))) - 1;
        } else {
            return false;
        }
        // The stop may also be a backslash or a non-ASCII byte. Such a key has to be decoded, so p
        // is left at the opening quotation mark for readString.
        if (b[i + len] != '"') return false;
        // The top six bits of the mixed word pick one of the 64 slots. Two keys may share a slot;
        // the full comparison of length and bytes then fails, and the newer key replaces the older
        // one.
        Entry& e = entries_[((lo ^ (hi * 0x9E3779B97F4A7C15ULL)) * 0xC2B2AE3D27D4EB4FULL ^ len) >> 58];
        if (e.len != len || e.lo != lo || e.hi != hi) {
            e.lo = lo;
            e.hi = hi;
            e.len = uint32_t(len);
            // This is 32-bit FNV-1a over the characters after asciiUpper. It has to agree with
            // asciiIHash and with the loop in readString, because the same field name may arrive
            // by any of these ways. Entries compare the bytes as written, so "Name" and "name" are
            // separate entries.
            uint32_t h = 2166136261u;
            for (size_t q = 0; q < len; ++q) h = (h ^ asciiUpper(char16_t(b[i + q]))) * 16777619u;
            e.hash = h;
        }
        length = uint32_t(len);
        hash = e.hash;
        p = i + len + 1;
        return true;
    }

private:
    struct Entry {
        uint64_t lo = 0, hi = 0;  // the key's bytes, zero beyond its length
        uint32_t len = kNone;
        uint32_t hash = 0;
    };
    // No key has this length, so an unused slot cannot match, not even for the empty key, whose
    // words are both zero like those of a fresh entry.
    static constexpr uint32_t kNone = ~0u;
    Entry entries_[64];
};
// Being per thread, the cache needs no lock. It holds copies of the key bytes and no pointers into
// a document, so entries stay valid when the input is gone.
constinit thread_local KeyCache tKeys;

// A member read: its key (plain ASCII bytes of the input, or decoded), the key's
// hash, and the value.
struct Member {
    // Points into the input and does not own it, so the member must be turned into a field while
    // the input is still there. Null says that the key is in decoded; an empty plain key still has
    // a non-null pointer and length 0.
    const unsigned char* plain = nullptr;  // the key's bytes when it is plain ASCII
    uint32_t length = 0;                   // of plain
    uint32_t hash = 0;
    Value value;
    std::u16string decoded;  // the key otherwise
    bool emptyName() const { return plain ? length == 0 : decoded.empty(); }
    // The field's name, made once, in place (widened straight from the input).
    std::u16string takeName() {
        // The bytes are ASCII, so each one is exactly one UTF-16 unit. The other branch gives the
        // decoded string away, so the name can be taken just once.
        if (plain) return std::u16string(plain, plain + length);
        return std::move(decoded);
    }
};

// Members and elements of the containers being read, as stacks shared by every
// level (so each container is allocated once with its exact size) and kept per
// thread across reads, so their storage is not regrown for every document. A
// read nested in another (error data) works on top of the outer one's entries.
struct ReaderStacks {
    std::vector<Member> members;
    std::vector<Value> items;
};
thread_local ReaderStacks tStacks;
// Capacity kept between reads (entries); beyond it the storage is given back.
constexpr size_t kKeptStackEntries = 1 << 14;

template <class Char>
class Reader {
public:
    // The current stack sizes are noted as this reader's floor. With a read inside another, the
    // entries below the floor belong to the outer reader and must stay untouched.
    Reader(const Char* s, size_t n)
        : s_(s),
          n_(n),
          members_(tStacks.members),
          items_(tStacks.items),
          memberBase_(members_.size()),
          itemBase_(items_.size()) {}
    // A copy would have the same floors, and its destructor would cut away entries that the
    // original still uses.
    Reader(const Reader&) = delete;
    // Also clears what a failed read left behind: an exception in the middle of a container skips
    // the resize at its end. Large storage is given back when the stack is empty; with entries of
    // an outer read still on it, the storage stays.
    ~Reader() {
        members_.erase(members_.begin() + ptrdiff_t(memberBase_), members_.end());
        items_.erase(items_.begin() + ptrdiff_t(itemBase_), items_.end());
        if (members_.empty() && members_.capacity() > kKeptStackEntries) std::vector<Member>().swap(members_);
        if (items_.empty() && items_.capacity() > kKeptStackEntries) std::vector<Value>().swap(items_);
    }

    Value readTop(JsonTop top) {
        skipBlanks();
        Value v;
        std::u16string_view who = u"TKwValue";
        // The "{" is taken here and readRecordBody is called directly, without the dataset test in
        // readObject. A first key "\/dsfields" is thus an ordinary field name when a record is
        // asked for.
        if (top == JsonTop::Record) {
            who = u"TKwRecord";
            expectChar(u'{');
            v = readRecordBody(kJsonMaxNesting);
        } else if (top == JsonTop::Array) {
            who = u"TKwArray";
            // expectChar is called just to raise its message. When the "[" is there it must stay
            // unread, because readArray takes it itself.
            if (p_ >= n_ || at(p_) != u'[') expectChar(u'[');
            v = readValue(kJsonMaxNesting);
        } else {
            v = readValue(kJsonMaxNesting);
        }
        skipBlanks();
        // After one complete value nothing but blanks may follow: "1 2" fails here at position 2.
        if (p_ < n_)
            raise(std::u16string(who) + u".FromJSON @" + intToText(int64_t(pos16(p_))) +
                  u": String contains more data than expected.");
        return v;
    }

private:
    static constexpr bool kUtf8 = sizeof(Char) == 1;
    char16_t at(size_t i) const {
        // The step through unsigned char prevents sign extension: byte 0xC3 must become 0x00C3,
        // not 0xFFC3, or the tests for 0x80 and above would go wrong.
        if constexpr (kUtf8) return char16_t(static_cast<unsigned char>(s_[i]));
        else return s_[i];
    }
    // Decoded text of the input range [from, from+len).
    std::u16string text(size_t from, size_t len) const {
        if constexpr (kUtf8) return utf8ToUtf16(std::string_view(s_ + from, len));
        else return std::u16string(s_ + from, len);
    }
    // In UTF-8 the run must not begin or end inside a multi-byte sequence, since each run is
    // decoded on its own. The callers cut at quotation marks, backslashes or the end of input; the
    // first two are ASCII bytes and do not occur within a valid sequence.
    void appendRun(std::u16string& out, size_t from, size_t len) const {
        if constexpr (kUtf8) {
            const auto* b = reinterpret_cast<const unsigned char*>(s_ + from);
            size_t k = 0;
            while (k < len && b[k] < 0x80) ++k;
            if (k == len) {  // ASCII: widen directly
                size_t at0 = out.size();
                out.resize(at0 + len);
                char16_t* o = out.data() + at0;
                for (size_t q = 0; q < len; ++q) o[q] = b[q];
            } else appendUtf8ToUtf16(out, std::string_view(s_ + from, len));
        } else {
            out.append(s_ + from, len);
        }
    }
    // UTF-16 offset of an input position.
    size_t pos16(size_t pos) const {
        // Decodes everything before pos to count its units, which costs time in proportion to pos,
        // so it is used for error messages and not while reading. In "é" with its quotation marks,
        // byte position 3 gives offset 2.
        if constexpr (kUtf8) return utf8ToUtf16(std::string_view(s_, std::min(pos, n_))).size();
        else return pos;
    }

    // ---- errors ---------------------------------------------------------------
    [[noreturn]] void fail(size_t pos, std::u16string_view what) {
        raise(u"JSON Error @" + intToText(int64_t(pos16(pos))) + u": " + std::u16string(what));
    }
    // Up to `count` UTF-16 units of the text from pos.
    std::u16string next(size_t pos, size_t count) const {
        if (pos > n_) pos = n_;
        // A unit takes at most three bytes of valid UTF-8, so four per unit are enough to fill the
        // excerpt. The cut may split the last character, but in a long excerpt that part lies
        // beyond count and is trimmed.
        size_t len = std::min(kUtf8 ? count * 4 : count, n_ - pos);
        std::u16string t = text(pos, len);
        if (t.size() > count) t.resize(count);
        return t;
    }
    [[noreturn]] void dataExpected() {
        // Running out of input has its own message, as there is no text left to quote.
        if (p_ >= n_) fail(p_, u"JSON broken");
        fail(p_, u"Data expected --- Found     " + next(p_, 20));
    }
    // A required token: "Tag   X   expected --- Found     ..." or "...   missing".
    [[noreturn]] void tagFail(char16_t token) {
        std::u16string t(1, token);
        if (p_ >= n_) fail(p_, u"Tag   " + t + u"   missing");
        fail(p_, u"Tag   " + t + u"   expected --- Found     " + next(p_, 20));
    }
    // After an item of a list closed by `close`: true after a ",", false after `close`
    // (both taken), else the designed "Tag ... expected" failure.
    bool moreItems(char16_t close) {
        // A comma commits the caller to another item. In "[1,]" the comma returns true, and
        // readValue then fails on the "]", so a trailing comma is rejected without a test of its
        // own.
        skipBlanks();
        if (p_ < n_ && at(p_) == u',') {
            ++p_;
            return true;
        }
        if (p_ < n_ && at(p_) == close) {
            ++p_;
            return false;
        }
        tagFail(close);
    }
    void expectChar(char16_t c) {
        skipBlanks();
        if (p_ >= n_ || at(p_) != c) tagFail(c);
        ++p_;
    }
    [[noreturn]] void tooDeep(std::u16string_view who, size_t pos) {
        raise(std::u16string(who) + u".from_JSON(" + intToText(int64_t(pos16(pos))) +
              u"): Exceeded max allowed Nesting Depth.");
    }

    void skipBlanks() {
        while (p_ < n_ && isBlank(at(p_))) ++p_;
    }

    // ---- values ----------------------------------------------------------------
    Value readValue(int budget) {
        // The first character alone decides the kind of value. The budget is passed on to
        // containers, which check it; scalars ignore it. A leading "+" or "." is no number start
        // and ends in dataExpected.
        skipBlanks();
        if (p_ >= n_) dataExpected();
        char16_t c = at(p_);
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
        // Just the word itself is compared and taken. In "nullx" the value is read, and the "x"
        // then fails in moreItems, or in readTop as surplus data.
        if (!rawStartsWith(p_, word)) dataExpected();
        p_ += word.size();
        return v;
    }

    Value readNumber() {
        const size_t start = p_;
        size_t i = p_;
        if (at(i) == u'-') ++i;
        if (i >= n_ || !isDigit(at(i))) fail(i, u"Number expected");
        bool real = false;
        // The digits as one integer (exact while there are at most 19 of them),
        // and the power of ten that scales it.
        uint64_t mantissa = 0;
        int64_t exponent = 0;
        const size_t digits0 = i;
        // After a leading zero no further whole digit is taken, so "01" stops at the "1" and is
        // rejected by the check of the following character.
        if (at(i) == u'0') ++i;
        else
            for (; i < n_ && isDigit(at(i)); ++i) mantissa = mantissa * 10 + uint64_t(at(i) - u'0');
        const size_t wholeDigits = i - digits0;
        // fail does not return, so a call of bad() ends the read although the lambda itself looks
        // like an ordinary call.
        auto bad = [&]() { fail(start, u"Bad Number format --- Found     " + next(start, 20)); };
        size_t fractionDigits = 0;
        if (i < n_ && at(i) == u'.') {
            real = true;
            ++i;
            if (i >= n_ || !isDigit(at(i))) bad();
            const size_t fraction0 = i;
            // Fraction digits go on extending the same integer, and their count is undone later by
            // the scale: 12.50 gives mantissa 1250 with two fraction digits.
            for (; i < n_ && isDigit(at(i)); ++i) mantissa = mantissa * 10 + uint64_t(at(i) - u'0');
            fractionDigits = i - fraction0;
        }
        if (i < n_ && (at(i) == u'e' || at(i) == u'E')) {
            real = true;
            ++i;
            bool negative = false;
            if (i < n_ && (at(i) == u'+' || at(i) == u'-')) negative = at(i++) == u'-';
            if (i >= n_ || !isDigit(at(i))) bad();
            // Every digit is consumed, but the value stops growing at six digits (at most 999999),
            // so a very long exponent cannot overflow.
            for (; i < n_ && isDigit(at(i)); ++i)
                if (exponent < 100000) exponent = exponent * 10 + (at(i) - u'0');
            if (negative) exponent = -exponent;
        }
        if (i < n_) {
            // A number must not run into more number characters or letters: "1.2.3", "1-2" and
            // "12abc" fail as a whole instead of leaving a rest behind.
            char16_t c = at(i);
            if (c == u'+' || c == u'-' || c == u'.' || isDigit(c) || isLetter(c)) bad();
        }
        p_ = i;
        const size_t len = i - start;
        const bool negative = start != digits0;
        // Eighteen digits fit in int64_t with either sign, so neither the conversion nor the
        // negation can overflow. This covers the usual integers without a second parse; "-0"
        // becomes 0.
        if (!real && wholeDigits <= 18) return Value::LargeInt(negative ? -int64_t(mantissa) : int64_t(mantissa));
        // Numbers of 22 or more characters, sign and point included, are kept as their text, so no
        // digit is lost: 0.12345678901234567890 has 22 and becomes a string. This also keeps the
        // copy below within buf, which gets at most 21 characters.
        if (len >= 22) return Value::String(text(start, len));
        if (real) {
            // Both the digits and the power of ten exact as doubles: one IEEE
            // operation rounds correctly, giving what from_chars gives.
            static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            const int64_t scale = exponent - int64_t(fractionDigits);
            // Up to 2^53 the mantissa is exact as a double, and so are powers of ten up to 1e22.
            // For 12.50 the scale is 0 - 2 = -2 and the result 1250 / 100 = 12.5. Dividing
            // matters, because 0.01 is not exact and multiplying by it could round twice. The
            // digit count excludes a wrapped mantissa.
            if (wholeDigits + fractionDigits <= 19 && mantissa <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
                double d = double(mantissa);
                d = scale < 0 ? d / kPowers[-scale] : d * kPowers[scale];
                return Value::Float(negative ? -d : d);
            }
        }
        char buf[24];
        for (size_t k = 0; k < len; ++k) buf[k] = char(at(start + k));
        if (real) {
            double d;
            auto r = std::from_chars(buf, buf + len, d);
            if (r.ec != std::errc() || !std::isfinite(d)) {
                // Out of range: the parse of the value model keeps tiny values as 0.
                double t;
                if (tryTextToFloat(text(start, len), t)) return Value::Float(t);
                // When neither parse gives a number, the digits are kept as text and the read goes
                // on.
                return Value::String(text(start, len));
            }
            return Value::Float(d);
        }
        int64_t v;
        auto r = std::from_chars(buf, buf + len, v);
        // Whole numbers of 19 to 21 characters come this far, and some exceed int64_t:
        // 9223372036854775807 is still a LargeInt, 9223372036854775808 becomes a string.
        if (r.ec != std::errc()) return Value::String(text(start, len));
        return Value::LargeInt(v);
    }

    // Reads a string at p_ (which must be a quotation mark) and decodes it.
    // With hash, also stores asciiIHash of the decoded text there.
    void readString(std::u16string& out, uint32_t* hash = nullptr) {
        // Kept for the message about a missing closing mark, which points at where the string
        // began and not at the end of the input.
        const size_t open = p_;
        size_t i = p_ + 1;
        // Fast path: no escapes.
        size_t j = i;
        if constexpr (kUtf8) {
            const auto* b = reinterpret_cast<const unsigned char*>(s_);
            j = scanRun<stopsAscii>(b, i, n_);
            if (j < n_ && b[j] == '"') {  // plain ASCII: widen (and hash) in one pass
                const size_t len = j - i;
                out.resize(len);
                char16_t* o = out.data();
                if (hash) {
                    uint32_t h = 2166136261u;
                    for (size_t q = 0; q < len; ++q) {
                        o[q] = b[i + q];
                        h = (h ^ asciiUpper(char16_t(b[i + q]))) * 16777619u;
                    }
                    *hash = h;
                } else {
                    for (size_t q = 0; q < len; ++q) o[q] = b[i + q];
                }
                p_ = j + 1;
                return;
            }
            // The scan stopped at a non-ASCII byte, so it goes on from there looking just for the
            // two characters that matter. If it then meets a backslash, j still marks the end of
            // the escape-free part for the slow path.
            if (j < n_ && b[j] >= 0x80) j = scanRun<stopsText>(b, j, n_);
            if (j < n_ && b[j] == '"') {
                out.clear();
                appendUtf8ToUtf16(out, std::string_view(s_ + i, j - i));
                if (hash) *hash = asciiIHash(out);
                p_ = j + 1;
                return;
            }
        } else {
            while (j < n_ && at(j) != u'"' && at(j) != u'\\') ++j;
            if (j < n_ && at(j) == u'"') {
                out.assign(s_ + i, j - i);
                if (hash) *hash = asciiIHash(out);
                p_ = j + 1;
                return;
            }
        }
        // Slow path: the stretch before the first backslash is appended in one go, then the loop
        // alternates between escapes and plain runs. An unclosed string without escapes gets here
        // too, with i at the end, and fails at the first test.
        out.clear();
        appendRun(out, i, j - i);
        i = j;
        while (true) {
            if (i >= n_) fail(open, u"String closing\" missing");
            char16_t c = at(i);
            if (c == u'"') break;
            if (c != u'\\') {
                size_t k = i;
                // The character at i is neither a quotation mark nor a backslash here, so the run
                // has at least one character and the loop advances.
                if constexpr (kUtf8) k = scanRun<stopsText>(reinterpret_cast<const unsigned char*>(s_), i, n_);
                else
                    while (k < n_ && at(k) != u'"' && at(k) != u'\\') ++k;
                appendRun(out, i, k - i);
                i = k;
                continue;
            }
            if (i + 1 >= n_) fail(i, u"Escape sequence broken \\");
            char16_t e = at(i + 1);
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
                        int h = i + 2 + k < n_ ? hexValue(at(i + 2 + k)) : -1;
                        if (h < 0)
                            raise(u"JSON Error: Bad Hex Char in escape sequence \\" +
                                  text(i + 1, std::min<size_t>(5, n_ - (i + 1))));
                        v = (v << 4) | uint32_t(h);
                    }
                    out += char16_t(v);
                    i += 6;
                    continue;
                }
                default: fail(i, u"Unknown escape sequence \\" + next(i + 1, 10));
            }
            i += 2;
        }
        p_ = i + 1;
        if (hash) *hash = asciiIHash(out);
    }

    // Whether the raw input at `from` spells the ASCII text `prefix`.
    bool rawStartsWith(size_t from, std::u16string_view prefix) const {
        // The first test keeps the unsigned subtraction from wrapping when from lies beyond the
        // end.
        if (from > n_ || n_ - from < prefix.size()) return false;
        for (size_t k = 0; k < prefix.size(); ++k)
            if (at(from + k) != prefix[k]) return false;
        return true;
    }

    Value readStringValue() {
        const size_t open = p_;
        // Plain strings (no escape, so no typed form; ASCII in UTF-8 input) go
        // straight from the input into their text object.
        if constexpr (kUtf8) {
            const auto* b = reinterpret_cast<const unsigned char*>(s_);
            size_t j = scanRun<stopsAscii>(b, open + 1, n_);
            if (j < n_ && b[j] == '"') {
                p_ = j + 1;
                return Value::fromObject(
                    TextObject::makeInline(kw_Text, std::string_view(s_ + open + 1, j - open - 1)));
            }
            // Other UTF-8 without escapes: decoded once, then copied into its text.
            if (j < n_ && b[j] >= 0x80) j = scanRun<stopsText>(b, j, n_);
            if (j < n_ && b[j] == '"') {
                const std::string_view raw(s_ + open + 1, j - open - 1);
                // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of
                // raw.size() is enough. Growing to at least double keeps reallocations few when
                // strings get gradually longer.
                if (wide_.size() < raw.size()) wide_.resize(std::max(raw.size(), 2 * wide_.size()));
                const size_t units = utf8ToUtf16(raw, wide_.data());
                p_ = j + 1;
                return Value::fromObject(TextObject::makeInline(kw_Text, std::u16string_view(wide_.data(), units)));
            }
        } else {
            size_t j = open + 1;
            while (j < n_ && s_[j] != u'"' && s_[j] != u'\\') ++j;
            if (j < n_ && s_[j] == u'"') {
                p_ = j + 1;
                return Value::fromObject(
                    TextObject::makeInline(kw_Text, std::u16string_view(s_ + open + 1, j - open - 1)));
            }
        }
        std::u16string& content = scratch_;
        readString(content);
        // The raw input is tested, not the content: what marks a typed string is the escaped
        // slash. "\/Date(0)" is a date-time, while "/Date(0)" has no escape, has already returned
        // above and stays text.
        if (!rawStartsWith(open + 1, u"\\/")) return Value::fromObject(TextObject::makeInline(kw_Text, content));
        // The backslash is gone from the content, so the offsets here count decoded characters: 6
        // for "/Date(" and "/date/", 8 for "/base64/", 7 for "/error/". The comparison is
        // case-sensitive, which keeps the two date forms apart.
        if (rawStartsWith(open + 1, u"\\/Date("))
            return Value::DateTime(typedDate(std::u16string_view(content).substr(6)));
        if (rawStartsWith(open + 1, u"\\/date\\/"))
            return Value::DateTime(Str2DateTime(std::u16string_view(content).substr(6)));
        if (rawStartsWith(open + 1, u"\\/base64\\/")) {
            auto bytes = base64Decode(std::u16string_view(content).substr(8));
            if (!bytes) raiseUtf8("Invalid Base64 data.");
            return Value::ByteStream(std::move(*bytes), 0);
        }
        if (rawStartsWith(open + 1, u"\\/error\\/")) return typedError(std::u16string_view(content).substr(7));
        // An escaped slash followed by none of the known forms is no error; the string remains
        // plain text.
        return Value::fromObject(TextObject::makeInline(kw_Text, content));
    }

    // "<ms>[+|-zone])..." -> date-time.
    static double typedDate(std::u16string_view t) {
        auto invalid = []() { raiseUtf8("EConvertError", "Invalid DateTime format.\r\nInvalid date format."); };
        size_t i = 0;
        bool neg = false;
        if (i < t.size() && t[i] == u'-') {
            neg = true;
            ++i;
        }
        size_t d0 = i;
        // The loop takes at most 20 digits, which a 128-bit integer holds without overflow. A 21st
        // digit is left standing and fails the later test for ")".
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
        // The ")" is required; what comes after it, usually a closing slash, is not looked at.
        if (i >= t.size() || t[i] != u')') invalid();
        double ms = double(neg ? -m : m) + double(zone) * 36000.0;
        return unixMsToDateTime(ms);
    }

    static Value typedError(std::u16string_view t) {
        // The data part is split off first, so a colon inside it cannot be mistaken for the end of
        // the error code.
        size_t cut = t.find(kErrorDataMarker);
        std::u16string_view text = t.substr(0, cut);
        Value data;
        // The data is JSON of its own, read by a new Reader on top of the shared stacks. That
        // reader has its own scratch string, so t, which views this reader's, stays valid.
        // Positions in its messages count from the start of the data.
        if (cut != std::u16string_view::npos) data = readJSON(t.substr(cut + kErrorDataMarker.size()));
        int32_t code = 0;
        std::u16string message(text);
        if (!text.empty() && text[0] == u'#') {
            size_t colon = text.find(u':');
            // The code begins after "#", so its length is colon - 1: in "#12:msg" the colon is at
            // 3 and the code is "12".
            std::u16string_view codeText = text.substr(1, colon == std::u16string_view::npos ? text.npos : colon - 1);
            bool codeChars = !codeText.empty();
            for (char16_t c : codeText) codeChars &= isDigit(c) || c == u'+' || c == u'-';
            bool digitsOnly = !codeText.empty();
            for (char16_t c : codeText) digitsOnly &= isDigit(c);
            int32_t parsed = 0;
            // With a colon the code may have a sign: "#-5:msg" gives -5 and "msg". Without one it
            // must be digits only: "#42" gives 42 and an empty message. Text that fits neither
            // form stays whole as the message, with code 0.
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
        // Checked before the bracket is taken, so the position in the message is that of the
        // bracket.
        if (budget < 0) tooDeep(u"TKwArray", p_);
        ++p_;  // [
        const size_t base = items_.size();
        skipBlanks();
        if (p_ < n_ && at(p_) == u']') {
            ++p_;
        } else {
            while (true) {
                // The value is complete before it is pushed, since a nested array uses items_
                // meanwhile and restores its size. In [1,[2,3],4] the stack grows to 1,2,3, the
                // inner array takes 2 and 3, and the outer goes on with 1, the array and 4.
                Value v = readValue(budget - 1);
                items_.push_back(std::move(v));
                if (!moreItems(u']')) break;
            }
        }
        Ref<TKwArray> arr = TKwArray::create();
        arr->reserve(items_.size() - base);
        for (size_t k = base; k < items_.size(); ++k) arr->Add(std::move(items_[k]));
        items_.resize(base);
        return Value::fromObject(std::move(arr));
    }

    Value readObject(int budget) {
        // A dataset when the first key is written "\/dsfields" or "\/dsrows".
        size_t k = p_ + 1;
        while (k < n_ && isBlank(at(k))) ++k;
        const bool escapedKey = k + 1 < n_ && at(k + 1) == u'\\';
        // The closing quotation mark is part of the comparison, so a longer key such as
        // "\/dsfieldsx" does not match. Just the first key is examined; the same key later in an
        // object is an ordinary field.
        if (escapedKey && (rawStartsWith(k, u"\"\\/dsfields\"") || rawStartsWith(k, u"\"\\/dsrows\""))) {
            if (budget < 0) tooDeep(u"TKwDataSet", p_);
            ++p_;
            return readDataSetBody(budget);
        }
        if (budget < 0) tooDeep(u"TKwRecord", p_);
        ++p_;
        return readRecordBody(budget);
    }

    void readKey(Member& m) {
        skipBlanks();
        if (p_ >= n_ || at(p_) != u'"') fail(p_, u"String opening\" expected --- Found     " + next(p_, 20));
        if constexpr (kUtf8) {
            const auto* b = reinterpret_cast<const unsigned char*>(s_);
            if (tKeys.find(b, p_, n_, m.length, m.hash)) {
                // find has moved p_ past the closing quotation mark, so the key starts one
                // character and its length before p_. When find refuses, p_ is still at the
                // opening mark and readString can begin there.
                m.plain = b + p_ - 1 - m.length;
                return;
            }
        }
        readString(m.decoded, &m.hash);
    }

    // After "{": members up to "}".
    Value readRecordBody(int budget) {
        const size_t base = members_.size();
        skipBlanks();
        if (p_ < n_ && at(p_) == u'}') {
            ++p_;
        } else {
            while (true) {
                Member& member = members_.emplace_back();
                readKey(member);
                if (member.emptyName()) raiseUtf8("TKwRecord.SetObject: Fields without a name not allowed.");
                expectChar(u':');
                Value v = readValue(budget - 1);  // may grow members_
                // The reference from emplace_back may dangle by now, so the member is looked up
                // again. It is the last one, because nested records cut members_ back to the size
                // they found.
                members_.back().value = std::move(v);
                if (!moreItems(u'}')) break;
            }
        }
        Ref<TKwRecord> rec = TKwRecord::create();
        // The fields are handed over while the input is alive, as plain keys still point into it.
        // The resize then drops this record's members and leaves those of the enclosing records.
        rec->appendFields(members_.data() + base, members_.data() + members_.size());
        members_.resize(base);
        return Value::fromObject(std::move(rec));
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
            // Without a quotation mark the key is empty, matches neither name and ends in one of
            // the two messages below. After a trailing comma that is "DataSet Missing }".
            if (p_ < n_ && at(p_) == u'"') readString(key);
            else key.clear();
            if (key == kFieldsKey) {
                if (haveFields)
                    fail(keyPos, u"DataSet {" + std::u16string(kFieldsKey) + u"} already parsed, 2nd definition found");
                expectChar(u':');
                readFieldDefs(*ds, budget);
                haveFields = true;
            } else if (key == kRowsKey) {
                if (haveRows)
                    fail(keyPos,
                         u"DataSet {" + std::u16string(kRowsKey) + u"} already parsed, 2nd Rows definition found.");
                expectChar(u':');
                // Rows may come before the field definitions, so their absence shows only at the
                // closing "}". The position is kept for that message.
                rowsKeyPos = keyPos;
                readRows(*ds, budget);
                haveRows = true;
            } else if (haveFields || haveRows) {
                fail(keyPos, u"DataSet Missing }, object structure incomplete.");
            } else {
                fail(keyPos, u"Dataset " + std::u16string(kFieldsKey) + u" or " + std::u16string(kRowsKey) +
                                 u" in {} expected");
            }
            if (!moreItems(u'}')) break;
        }
        if (haveRows && !haveFields)
            fail(rowsKeyPos, u"DataSet Field definitions (" + std::u16string(kRowsKey) + u") missing.");
        // Called once after the whole body, whichever of the two parts came last.
        ds->First();
        return Value::fromObject(std::move(ds));
    }

    void readFieldDefs(TKwDataSet& ds, int budget) {
        skipBlanks();
        if (p_ >= n_ || at(p_) != u'[') fail(p_, u"DataSet Field definitions inside [] expected");
        // The list counts as one nesting level and each definition as another, the same cost as if
        // readArray and readObject had read them.
        if (budget - 1 < 0) tooDeep(u"TKwArray", p_);
        ++p_;
        skipBlanks();
        if (p_ < n_ && at(p_) == u']') {
            ++p_;
            return;
        }
        while (true) {
            skipBlanks();
            if (p_ >= n_ || at(p_) != u'{') fail(p_, u"Dataset Field definition inside {} expected");
            Value def = readObject(budget - 2);
            // readObject may also return a dataset, when a definition itself starts with one of
            // the dataset keys. That is why the result is tested before it is used as a record.
            const TKwRecord* r = def.asRecord();
            if (!r) fail(p_, u"Dataset Field definition inside {} expected");
            TKwDataRow::FieldDef fd;
            fd.name = r->Get(u"name").GetText();
            const Value& type = r->Get(u"type");
            // Without a type, or with null, fd.type keeps its default; a code that is given but
            // unknown stops the read.
            if (!type.isNull()) {
                std::u16string code = type.GetText();
                auto t = fieldTypeFromCode(code);
                if (!t) raise(u"Unknown Field Type specifier \"" + code + u"\".");
                fd.type = *t;
            }
            fd.size = r->Get(u"size").GetInteger();
            fd.required = r->Get(u"req").GetBoolean();
            ds.AppendFieldDef(std::move(fd));
            if (!moreItems(u']')) break;
        }
    }

    void readRows(TKwDataSet& ds, int budget) {
        skipBlanks();
        if (p_ >= n_ || at(p_) != u'[') {
            if (p_ >= n_) tagFail(u'[');
            fail(p_, u"Data expected --- Found     " + next(p_, 20));
        }
        if (budget - 1 < 0) tooDeep(u"TKwArray", p_);
        ++p_;
        skipBlanks();
        if (p_ < n_ && at(p_) == u']') {
            ++p_;
            return;
        }
        while (true) {
            skipBlanks();
            TKwDataRow::Row row;
            // Cells are read straight into the row, without an intermediate array object. For
            // [[1,2],null,5] the rows are: one with two cells, one without cells whose present
            // flag is not set, and one with the single cell 5.
            if (p_ < n_ && at(p_) == u'[') {
                if (budget - 2 < 0) tooDeep(u"TKwArray", p_);
                ++p_;
                row.present = true;
                // A reservation only: the number of cells is not compared with the number of
                // fields here, and when rows come first the count is taken before any definition
                // is read.
                row.cells.reserve(ds.GetFieldCount());
                skipBlanks();
                if (p_ < n_ && at(p_) == u']') {
                    ++p_;
                } else {
                    while (true) {
                        // The dataset, its list of rows and the row itself each use one level, so
                        // a cell starts with budget - 3.
                        row.cells.push_back(readValue(budget - 3));
                        if (!moreItems(u']')) break;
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
            if (!moreItems(u']')) break;
        }
    }

    const Char* s_;
    size_t n_;
    size_t p_ = 0;
    // These references must be declared before the two floors, because members are initialised in
    // declaration order and the floors are taken from the stacks.
    std::vector<Member>& members_;
    std::vector<Value>& items_;
    const size_t memberBase_, itemBase_;
    // The blocks of this document's objects and their storage (they outlive the reader).
    ObjectArena arena_;
    std::u16string scratch_;      // the string being decoded
    std::vector<char16_t> wide_;  // the same for plain UTF-8 strings
};
}  // namespace

// The reader holds a view of the text and no copy, so the text must stay unchanged until the call
// returns.
Value readJSON(std::u16string_view text, JsonTop top) {
    Reader<char16_t> r(text.data(), text.size());
    return r.readTop(top);
}

Value readJSON(std::string_view utf8, JsonTop top) {
    Reader<char> r(utf8.data(), utf8.size());
    return r.readTop(top);
}

}  // namespace kw::values
