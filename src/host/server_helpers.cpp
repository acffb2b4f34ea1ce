/*
 * Small helpers for showing byte counts, listing files or folders by extension, and checking
 * ports. The two list functions share one recursive search and append to the caller's list without
 * clearing it. Folders that cannot be read add nothing and raise no error.
 */
#include "kw/host/server_helpers.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kw/host/event_log.hpp"
#include "kw/host/ini_file.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// "0.##": at most two decimals, trailing zeros and a bare point dropped.
std::string formatUpToTwoDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The extension to compare with: "" for every entry, else ".ext" (a missing "."
// supplied).
std::u16string wantedExtension(std::u16string_view ext) {
    std::u16string e = trimBlanks(ext);
    if (e.empty() || e == u"*" || e == u".") return {};
    if (e.front() != u'.') e.insert(e.begin(), u'.');
    return e;
}

bool extensionMatches(const std::filesystem::path& p, const std::u16string& wanted) {
    if (wanted.empty()) return true;
    // Only the part from the last dot is compared, so "a.tar.gz" matches "gz" but not "tar.gz".
    return values::asciiIEquals(values::utf8ToUtf16(p.extension().string()), wanted);
}

enum class Want { Files, Dirs };

// Appends the matches of one folder and then descends, so its own entries come before those of its
// sub-folders. The error codes keep an unreadable entry from throwing.
void search(const std::filesystem::path& folder, const std::u16string& wanted, Want want,
            std::vector<std::u16string>& list) {
    std::error_code ec;
    // Files: every sub-folder is searched. Folders: only the folders this pass
    // added are searched further.
    std::vector<std::filesystem::path> subDirs;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        bool isDir = it->is_directory(fec);
        bool matches = extensionMatches(it->path(), wanted);
        if (want == Want::Files) {
            if (isDir) subDirs.push_back(it->path());
            else if (matches && it->is_regular_file(fec)) list.push_back(values::utf8ToUtf16(it->path().string()));
        } else if (isDir && matches) {
            list.push_back(values::utf8ToUtf16(it->path().string()));
            subDirs.push_back(it->path());
        }
    }
    for (const auto& d : subDirs) search(d, wanted, want, list);
}

}  // namespace

// Units are steps of 1000, not 1024: 1500 gives "1.5 KB". The unit is chosen before rounding, so
// 999999 gives "1000 KB" and not "1 MB". Negative counts show as "0 B".
std::u16string fGetCapacity(int64_t n) {
    try {
        if (n < 0) return u"0 B";
        double v = static_cast<double>(n);
        std::string text;
        if (n >= 1'000'000'000'000LL) text = formatUpToTwoDecimals(v / 1e12) + " TB";
        else if (n >= 1'000'000'000LL) text = formatUpToTwoDecimals(v / 1e9) + " GB";
        else if (n >= 1'000'000LL) text = formatUpToTwoDecimals(v / 1e6) + " MB";
        else if (n < 1000) text = std::to_string(n) + " B";
        else text = formatUpToTwoDecimals(v / 1000) + " KB";
        return values::utf8ToUtf16(text);
    } catch (...) {
        return u"0 B";
    }
}

void SearchFileExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list) {
    search(values::utf16ToUtf8(folder), wantedExtension(ext), Want::Files, list);
}

void SearchDirExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list) {
    search(values::utf16ToUtf8(folder), wantedExtension(ext), Want::Dirs, list);
}

// True means that the port cannot be bound on all IPv4 addresses. The probe socket is closed
// before returning, so that the caller can bind the port itself.
bool PortTCPIsOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool busy = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return busy;
}

// Blanks around the number are accepted. The check covers the range of int, not of ports: 70000 is
// returned, while 3000000000 raises the conversion error instead of being cut by the cast.
int portFromText(std::u16string_view text) {
    auto n = parseProfileInteger(text);
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        values::raise(std::string(values::kErrConvert), u"'" + std::u16string(text) + u"' is not a valid integer value");
    return static_cast<int>(*n);
}

}  // namespace kw::server
