/*
 * Converts text between UTF-16 and a numbered code page through iconv. Each conversion turns the
 * number into an iconv name, opens its own descriptor and shares nothing with other calls except
 * the process-wide code page number, which toAnsi and fromAnsi read. toCodePage and fromCodePage
 * put a question mark where something cannot be converted, while fromCodePageStrict reports
 * failure instead.
 */
#include "kw/host/ansi_codepage.hpp"

#include <iconv.h>

#include <atomic>
#include <cerrno>

#include "kw/host/server_config.hpp"

namespace kw::server {
namespace {

// Relaxed order is enough because no other data is published through this number.
std::atomic<int> gCodePage{kDefaultCodePage};

// One iconv conversion descriptor, closed on scope exit.
class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, so a null test would miss it.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts in with cd; on an input sequence that cannot be converted, writes the
// replacement (already in the target encoding) and skips unitSize bytes of input
// (a whole UTF-16 code unit, two for a surrogate pair, or one byte of a legacy
// encoding).
std::string convert(iconv_t cd, std::string_view in, const std::string& replacement, size_t unitSize, bool utf16Input) {
    std::string out;
    // Only a first guess, since E2BIG enlarges it; the 16 keeps the size above zero so that
    // doubling works.
    out.resize(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // Resizing may move the buffer, so the write position is rebuilt from the count of bytes
    // already used.
    auto grow = [&] {
        size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
    };
    while (inLeft > 0) {
        // iconv advances both pointers past what it converted, so after E2BIG the loop resumes at
        // the first unconverted character.
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // EILSEQ or EINVAL (truncated at the end): replace and skip.
        while (outLeft < replacement.size()) grow();
        std::copy(replacement.begin(), replacement.end(), outPtr);
        outPtr += replacement.size();
        outLeft -= replacement.size();
        size_t skip = unitSize;
        // In little-endian order the high byte comes second: U+1F600 is 3D D8 00 DE, so hi is
        // 0xD8, lo2 is 0xDE and the pair yields one replacement, not two.
        if (utf16Input && inLeft >= 4) {
            auto hi = static_cast<unsigned char>(inPtr[1]);
            auto lo2 = static_cast<unsigned char>(inPtr[3]);
            if (hi >= 0xD8 && hi <= 0xDB && lo2 >= 0xDC && lo2 <= 0xDF) skip = 4;
        }
        // A truncated tail can be shorter than one unit; without the clamp inLeft would wrap
        // around.
        if (skip > inLeft) skip = inLeft;
        inPtr += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A null input makes iconv write out whatever it still holds, which may again need more room.
    for (;;) {
        size_t rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
        grow();
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Views the same memory in the host's byte order; the callers label it UTF-16LE, so this relies on
// a little-endian host.
std::string_view asBytes(std::u16string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

}  // namespace

void setAnsiCodePage(int codePage) { gCodePage.store(codePage, std::memory_order_relaxed); }
int ansiCodePage() { return gCodePage.load(std::memory_order_relaxed); }

// Any number gets a name, 28592 giving ISO-8859-2 and 1252 giving CP1252; whether it exists is
// decided by iconv_open.
std::string codePageName(int codePage) {
    switch (codePage) {
        case 65001: return "UTF-8";
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        case 20127: return "ASCII";
        case 54936: return "GB18030";
        default: break;
    }
    if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

std::string toCodePage(std::u16string_view text, int codePage) {
    IconvHandle cd(codePageName(codePage), "UTF-16LE");
    if (!cd.ok()) {
        // Unknown code page: keep ASCII, everything else becomes "?".
        std::string out;
        // Works per code unit, so a surrogate pair becomes two question marks here but one in
        // convert.
        for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
    return convert(cd.get(), asBytes(text), "?", 2, true);
}

std::u16string fromCodePage(std::string_view bytes, int codePage) {
    std::u16string out;
    IconvHandle cd("UTF-16LE", codePageName(codePage));
    if (!cd.ok()) {
        for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'?';
        return out;
    }
    // The replacement is a UTF-16LE question mark, bytes 3F 00; the explicit length keeps the zero
    // byte.
    std::string wide = convert(cd.get(), bytes, std::string("?\0", 2), 1, false);
    out.resize(wide.size() / 2);
    // Joins low and high byte without depending on host order: AC 20 becomes 0x20AC.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                       (static_cast<unsigned char>(wide[2 * i + 1]) << 8));
    return out;
}

// Opens both directions, since support for one does not prove the other.
bool codePageKnown(int codePage) {
    IconvHandle to(codePageName(codePage), "UTF-16LE");
    IconvHandle from("UTF-16LE", codePageName(codePage));
    return to.ok() && from.ok();
}

// Writes out only after the whole input has converted, so on false it keeps its former content.
bool fromCodePageStrict(std::string_view bytes, int codePage, std::u16string& out) {
    IconvHandle cd("UTF-16LE", codePageName(codePage));
    if (!cd.ok()) return false;
    std::string wide(bytes.size() * 2 + 16, '\0');
    char* inPtr = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = wide.data();
    size_t outLeft = wide.size();
    // Every byte of a legacy or UTF-8 input gives at most one UTF-16 code unit,
    // except a four-byte UTF-8 sequence (two units): the buffer above holds both.
    if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    if (iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    size_t used = wide.size() - outLeft;
    out.resize(used / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                       (static_cast<unsigned char>(wide[2 * i + 1]) << 8));
    return true;
}

// The page is read at each call, so a change between toAnsi and fromAnsi makes the two use
// different pages.
std::string toAnsi(std::u16string_view text) { return toCodePage(text, ansiCodePage()); }
std::u16string fromAnsi(std::string_view bytes) { return fromCodePage(bytes, ansiCodePage()); }

}  // namespace kw::server
