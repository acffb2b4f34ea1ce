/*
 * Formats times, durations, percentages and grouped numbers for the endpoints, and compares
 * tokens. The two uptime forms differ in how they count days; both get their parts from
 * uptimeParts and share reportForm for the ending. The date and time texts share localParts.
 */
#include "kw/server/endpoints/service_texts.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "kw/host/uptime_text.hpp"

namespace kw::server {
namespace {

// Fills a tm of its own through localtime_r, so concurrent calls do not share a buffer.
std::tm localParts(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

bool blank(std::u16string_view s) {
    for (char16_t c : s)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    return true;
}

}  // namespace

std::string groupedNumber(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in when the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 (six left) and one before the 5 (three left). The test i > 0 keeps 123 from
        // becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

namespace {

// The host's parts without their last blank; "0 Seconds" when none is present.
std::string reportForm(std::u16string parts) {
    while (!parts.empty() && parts.back() == u' ') parts.pop_back();
    return parts.empty() ? "0 Seconds" : std::string(parts.begin(), parts.end());  // digits and ASCII words only
}

}  // namespace

std::string uptimeText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return reportForm(uptimeParts(seconds / 86400, seconds));
}

std::string uptimeText(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now) {
    return reportForm(uptimeParts(start, now));
}

std::string percentText(double percent) {
    // llround has no defined result for NaN or infinity, so these count as 0. Halves round away
    // from zero: 12.5 gives "13 %".
    if (!std::isfinite(percent)) percent = 0;
    return std::to_string(std::llround(percent)) + " %";
}

bool tokenMatches(std::u16string_view given, std::u16string_view configured) {
    if (blank(configured)) return false;
    // Compare every position of the longer text so that the time depends only
    // on the lengths.
    std::size_t n = given.size() > configured.size() ? given.size() : configured.size();
    // Without the length in diff, a text followed by zero characters would equal the shorter one,
    // as missing positions are read as 0.
    unsigned diff = unsigned(given.size() != configured.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t a = i < given.size() ? given[i] : 0;
        char16_t b = i < configured.size() ? configured[i] : 0;
        diff |= unsigned(a ^ b);
    }
    return diff == 0;
}

std::string dateFolderName(std::chrono::system_clock::time_point when) {
    std::tm t = localParts(when);
    // Three ints of up to 11 characters plus the end mark need 34 bytes; %04d sets a minimum
    // width, not a maximum.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string localTimestamp(std::chrono::system_clock::time_point when) {
    std::tm t = localParts(when);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

}  // namespace kw::server
