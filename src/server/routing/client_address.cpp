/*
 * Picks the address a request is counted under. clientAddress first asks peerIsTrusted about the
 * socket's peer and reads the header block through realIpHeader only on a yes, so an untrusted
 * peer can not name its own address. The loopback test and the header scan share dottedAt, which
 * measures an address in place without copying it.
 */
#include "kw/server/routing/client_address.hpp"

#include "kw/regex/regex.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

constexpr std::string_view kRealIpHeader = "X-Real-IP: ";

// Parses up to three digits at s[pos]; returns the count taken (0 when none).
size_t digitRun(std::string_view s, size_t pos) {
    size_t n = 0;
    while (n < 3 && pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
    return n;
}

// Length of a dotted address "d.d.d.d" (one to three digits each) at s[pos], 0 if none.
size_t dottedAt(std::string_view s, size_t pos) {
    size_t p = pos;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (p >= s.size() || s[p] != '.') return 0;
            ++p;
        }
        size_t n = digitRun(s, p);
        if (n == 0) return 0;
        p += n;
    }
    return p - pos;
}

}  // namespace

bool isLoopbackV4(std::string_view address) {
    size_t n = dottedAt(address, 0);
    return n == address.size() && address.starts_with("127.");
}

bool peerIsTrusted(std::string_view peerAddress, const std::vector<std::u16string>& trustedProxies) {
    if (trustedProxies.empty()) return isLoopbackV4(peerAddress);
    std::u16string peer = values::utf8ToUtf16(peerAddress);
    // Without this, a pattern that matches empty text, such as ".*", would trust a peer with no
    // address.
    if (peer.empty()) return false;
    for (const auto& pattern : trustedProxies) {
        try {
            if (regex::search(pattern, peer)) return true;
        } catch (...) {
            // A pattern that does not compile trusts nobody.
        }
    }
    return false;
}

std::string realIpHeader(std::string_view headerBlock) {
    size_t pos = 0;
    while ((pos = headerBlock.find(kRealIpHeader, pos)) != std::string_view::npos) {
        size_t start = pos + kRealIpHeader.size();
        if (size_t n = dottedAt(headerBlock, start)) return std::string(headerBlock.substr(start, n));
        // No address follows this occurrence, so the search resumes behind it; pos must advance or
        // the loop would find the same one again.
        pos = start;
    }
    return {};
}

std::string clientAddress(std::string_view headerBlock, std::string_view peerAddress,
                          const std::vector<std::u16string>& trustedProxies) {
    if (peerIsTrusted(peerAddress, trustedProxies)) {
        std::string real = realIpHeader(headerBlock);
        if (!real.empty()) return real;
    }
    return std::string(peerAddress);
}

}  // namespace kw::server
