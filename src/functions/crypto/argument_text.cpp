// Text conversions between the script's UTF-16 arguments and results and the UTF-8
// bytes the crypto primitives work on.
#include "functions/crypto/function_handlers.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {

namespace {

// UTF-16 to UTF-8 with a direct path for ASCII, the usual content of keys and digests.
void appendUtf8(std::string& out, std::u16string_view text) {
    const char16_t* const src = text.data();
    const size_t n = text.size();
    size_t ascii = 0;
    while (ascii < n && src[ascii] < 0x80) ++ascii;
    const size_t start = out.size();
    out.resize(start + ascii);
    char* const dst = out.data() + start;
    for (size_t i = 0; i < ascii; ++i) dst[i] = static_cast<char>(src[i]);
    if (ascii < n) kw::values::appendUtf16ToUtf8(out, text.substr(ascii));
}

}  // namespace

std::string utf8Arg(const Call& call, int64_t i) { return kw::values::utf16ToUtf8(call.text(i)); }

// The returned view points into scratch, so it holds only until that string is next changed or
// destroyed. A null argument gives an empty view.
std::string_view utf8ArgInto(const Call& call, int64_t i, std::string& scratch) {
    scratch.clear();
    const Value& v = call.arg(i);
    if (v.isNull()) return scratch;
    if (const auto text = v.textPtr()) {
        appendUtf8(scratch, *text);
    } else {
        appendUtf8(scratch, v.GetText());
    }
    return scratch;
}

std::string_view wholeTextUtf8Into(const Call& call, std::string& scratch) {
    if (call.count() == 1) return utf8ArgInto(call, 0, scratch);
    scratch.clear();
    appendUtf8(scratch, call.wholeText());
    return scratch;
}

// Call this only after the last use of a view into scratch, because the swap releases the buffer.
// clear() would keep the capacity; up to 64 KiB is kept for reuse.
void trimScratch(std::string& scratch) {
    constexpr size_t kKeptCapacity = 64 * 1024;
    if (scratch.capacity() > kKeptCapacity) std::string().swap(scratch);
}

void setUtf8Text(Call& call, std::string_view utf8) { call.setText(kw::values::utf8ToUtf16(utf8)); }

// Widens byte by byte without decoding, so the input must be pure ASCII.
void setAsciiText(Call& call, std::string_view ascii) { call.setText(std::u16string(ascii.begin(), ascii.end())); }

void setHexText(Call& call, const unsigned char* bytes, size_t size) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string hex(size * 2, u'0');
    for (size_t i = 0; i < size; ++i) {
        // Byte 0xAF gives 0xAF >> 4 = 10, 'a', and 0xAF & 15 = 15, 'f'.
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    call.setText(std::move(hex));
}

}  // namespace kw::functions::crypto
