/*
 * Formats integers for display, either as a size with a decimal unit or with commas between groups
 * of three digits.
 */
#include "kw/host/capacity_text.hpp"

#include <cstdio>
#include <string>

#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// "0.##": at most two decimals, trailing zeros and a bare point dropped.
std::string formatUpToTwoDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    // Zeros go first, then the point: "1.50" becomes "1.5" and "100.00" becomes "100", as the
    // point shields the zeros before it.
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// The unit is chosen before rounding, so 999999 gives "1000 KB", not "1 MB".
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

std::u16string formatThousands(int64_t n) {
    // Adding 1 before negating avoids overflow for the smallest int64_t.
    uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 commas fall at i = 1 and 4, where 6 and 3 digits remain.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    if (n < 0) out.insert(out.begin(), '-');
    return std::u16string(out.begin(), out.end());
}

}  // namespace kw::server
