/*
 * Compiles the patterns once at construction, then tests each client address against them until
 * one matches.
 */
#include "kw/server/metrics/metrics_access.hpp"

#include "kw/regex/regex.hpp"
#include "kw/server/routing/client_address.hpp"
#include "kw/values/utf.hpp"

namespace kw::server::metrics {

MetricsAccess::MetricsAccess(const std::vector<std::u16string>& patterns) : loopbackOnly_(patterns.empty()) {
    for (const auto& pattern : patterns) {
        try {
            // The group keeps an alternation inside both anchors: "a|b" must match whole on either
            // side. A pattern that throws is dropped, but loopbackOnly_ stays false.
            patterns_.push_back(std::make_shared<const regex::CompiledPattern>(u"\\A(?:" + pattern + u")\\z"));
        } catch (...) {
            // Admits nobody.
        }
    }
}

bool MetricsAccess::admits(std::string_view clientAddress) const {
    if (loopbackOnly_) return isLoopbackV4(clientAddress);
    std::u16string address = values::utf8ToUtf16(clientAddress);
    // Refused even if a pattern would match empty text.
    if (address.empty()) return false;
    for (const auto& pattern : patterns_) {
        try {
            if (pattern->search(address)) return true;
        } catch (...) {
        }
    }
    return false;
}

}  // namespace kw::server::metrics
