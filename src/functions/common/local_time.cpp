#include "local_time.hpp"

#include <chrono>
#include <ctime>

#include "kw/values/datetime.hpp"

namespace kw::functions {
namespace {

// The local wall-clock reading of t (seconds since the epoch) as seconds.
bool localOffsetSeconds(time_t t, int64_t& offset) {
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return false;
    offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

double localNow() {
    auto now = std::chrono::system_clock::now();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int64_t offset = 0;
    localOffsetSeconds(time_t(ms / 1000), offset);
    return kw::values::unixMsToDateTime(double(ms + offset * 1000));
}

bool unixSecondsToLocal(int64_t seconds, double& out) {
    // Years 1 to 9999 only: beyond them a date-time has no calendar date.
    constexpr int64_t kMin = -62135596800LL, kMax = 253402300799LL;
    if (seconds < kMin || seconds > kMax) return false;
    int64_t offset = 0;
    if (!localOffsetSeconds(time_t(seconds), offset)) return false;
    out = kw::values::unixMsToDateTime(double(seconds + offset) * 1000.0);
    return true;
}

int64_t unixNowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kw::functions
