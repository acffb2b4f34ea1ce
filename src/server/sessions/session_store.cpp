/*
 * Holds what the stores share: the form of an id used as a key, conversions between system time
 * and local date-times counted in days, the visibility rule, and a lock that waits by calling the
 * store's own find again and again. The store decides what find returns; lock turns Missing into
 * null and Busy into another wait.
 */
#include "kw/server/sessions/session_store.hpp"

#include <cmath>
#include <ctime>
#include <thread>

#include "kw/values/datetime.hpp"

namespace kw::server {

using std::chrono::system_clock;

// Only ASCII letters change, whatever the locale: "0a9f" becomes "0A9F", the form newSessionId
// makes.
std::string sessionIdKey(std::string_view id) {
    std::string key(id);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return key;
}

double localDateTime(system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    ms += int64_t(local.tm_gmtoff) * 1000;
    return kw::values::kUnixEpochDays + double(ms) / double(kw::values::kMsPerDay);
}

system_clock::time_point fromLocalDateTime(double when) {
    // The zone offset of the moment itself: taken at the local reading first,
    // then once more at the moment found (a change of offset in between).
    const double localMs = std::round((when - kw::values::kUnixEpochDays) * double(kw::values::kMsPerDay));
    auto offsetAt = [](double utcMs) {
        std::time_t secs = std::time_t(std::floor(utcMs / 1000));
        std::tm local{};
        ::localtime_r(&secs, &local);
        return double(local.tm_gmtoff) * 1000;
    };
    // Where the offset goes from +1 to +2 hours at 01:00 UTC, local 01:30 first gives 23:30 UTC
    // with +2, then the right 00:30 UTC with the +1 in force at 23:30.
    double utcMs = localMs - offsetAt(localMs);
    utcMs = localMs - offsetAt(utcMs);
    return system_clock::time_point(std::chrono::milliseconds(int64_t(utcMs)));
}

// kAcquire applies the same rule in Lua, so a change here must be made there too.
bool sessionVisibleTo(SessionLockType lockType, const SessionRequester& opener, const SessionRequester& r) {
    bool sameFwd = opener.forwardedFor == r.forwardedFor;
    bool sameIp = opener.clientAddress == r.clientAddress;
    switch (lockType) {
        case SessionLockType::sesNoLock: return true;
        case SessionLockType::sesFwdLock: return sameFwd;
        case SessionLockType::sesIPLock: return sameIp;
        case SessionLockType::sesIPFwdLock: return sameFwd && sameIp;
    }
    return false;
}

Session::Session(std::string id, SessionLockType lockType, SessionRequester opener, int keepAlive)
    : id_(std::move(id)),
      lockType_(lockType),
      opener_(std::move(opener)),
      keepAlive_(keepAlive),
      variables_(kw::values::Value::NewRecord()) {}

double Session::expireTime() const noexcept { return localDateTime(lastUse_ + std::chrono::seconds(keepAlive_)); }

void SessionStore::notifyClosed(const std::vector<std::string>& ids) {
    if (!events_.closed) return;
    for (const auto& id : ids) events_.closed(id);
}

std::shared_ptr<Session> SessionStore::lock(std::string_view id, const SessionRequester& requester,
                                            SessionHolder holder, const std::function<void()>& checkTimeLimit) {
    for (;;) {
        std::shared_ptr<Session> out;
        switch (find(id, requester, holder, out)) {
            case FindResult::Found: return out;
            case FindResult::Missing: return nullptr;
            case FindResult::Busy: break;
        }
        std::this_thread::sleep_for(kSessionLockPoll);
        // checkTimeLimit returns nothing, so it can end the wait for a Busy session only by
        // throwing.
        if (checkTimeLimit) checkTimeLimit();
    }
}

}  // namespace kw::server
