#include "kw/server/sessions/session_store.hpp"

#include <ctime>
#include <thread>
#include <vector>

#include "kw/server/sessions/session_id.hpp"
#include "kw/values/datetime.hpp"

namespace kw::server {

using std::chrono::system_clock;

namespace {

// IDs are upper-case hex; script reads pass them on upper-cased, other callers
// in any case.
std::string idKey(std::string_view id) {
    std::string key(id);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return key;
}

}  // namespace

double localDateTime(system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    ms += int64_t(local.tm_gmtoff) * 1000;
    return kw::values::kUnixEpochDays + double(ms) / double(kw::values::kMsPerDay);
}

Session::Session(std::string id, SessionLockType lockType, SessionRequester opener, int keepAlive)
    : id_(std::move(id)),
      lockType_(lockType),
      opener_(std::move(opener)),
      keepAlive_(keepAlive),
      variables_(kw::values::Value::NewRecord()) {}

double Session::expireTime() const noexcept { return localDateTime(lastUse_ + std::chrono::seconds(keepAlive_)); }

SessionStore::SessionStore(Events events, Clock clock)
    : events_(std::move(events)), clock_(clock ? std::move(clock) : Clock([] { return system_clock::now(); })) {}

SessionHolder SessionStore::newHolder() noexcept { return nextHolder_.fetch_add(1); }

bool SessionStore::visibleTo(const Session& s, const SessionRequester& r) const {
    bool sameFwd = s.opener_.forwardedFor == r.forwardedFor;
    bool sameIp = s.opener_.clientAddress == r.clientAddress;
    switch (s.lockType_) {
        case SessionLockType::sesNoLock: return true;
        case SessionLockType::sesFwdLock: return sameFwd;
        case SessionLockType::sesIPLock: return sameIp;
        case SessionLockType::sesIPFwdLock: return sameFwd && sameIp;
    }
    return false;
}

bool SessionStore::expired(const Session& s, system_clock::time_point now) const {
    if (now > s.lastUse_ + std::chrono::seconds(s.keepAlive_)) return true;
    return s.finalExpire_ != 0 && localDateTime(now) >= s.finalExpire_;
}

void SessionStore::sweepLocked(std::vector<std::string>& removed) {
    auto now = clock_();
    lastSweep_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->holder_ == 0 && expired(*it->second, now)) {
            removed.push_back(it->first);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void SessionStore::maybeSweepLocked(std::vector<std::string>& removed) {
    auto now = clock_();
    if (now - lastSweep_ >= std::chrono::seconds(1) || now < lastSweep_) sweepLocked(removed);
}

void SessionStore::notifyClosed(const std::vector<std::string>& ids) {
    if (!events_.closed) return;
    for (const auto& id : ids) events_.closed(id);
}

std::shared_ptr<Session> SessionStore::open(SessionLockType lockType, const SessionRequester& requester,
                                            SessionHolder holder) {
    std::vector<std::string> removed;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        std::string id;
        do id = newSessionId();
        while (sessions_.count(id));
        session = std::make_shared<Session>(id, lockType, requester, kDefaultSessionKeepAlive);
        session->holder_ = holder;
        session->lastUse_ = clock_();
        sessions_.emplace(std::move(id), session);
    }
    notifyClosed(removed);
    if (events_.opened) events_.opened(*session);
    return session;
}

SessionStore::FindResult SessionStore::find(std::string_view id, const SessionRequester& requester,
                                            SessionHolder holder, std::shared_ptr<Session>& out) {
    std::vector<std::string> removed;
    FindResult result = FindResult::Missing;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        auto it = sessions_.find(idKey(id));
        if (it != sessions_.end() && visibleTo(*it->second, requester)) {
            Session& s = *it->second;
            if (s.holder_ == 0 && expired(s, clock_())) {
                removed.push_back(it->first);
                sessions_.erase(it);
            } else if (s.holder_ == 0 || s.holder_ == holder) {
                s.holder_ = holder;
                out = it->second;
                result = FindResult::Found;
            } else {
                result = FindResult::Busy;
            }
        }
    }
    notifyClosed(removed);
    return result;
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
        if (checkTimeLimit) checkTimeLimit();
    }
}

void SessionStore::unlock(const std::shared_ptr<Session>& session, SessionHolder holder) {
    if (!session) return;
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        if (session->holder_ != holder) return;
        session->holder_ = 0;
        session->lastUse_ = clock_();
        auto it = sessions_.find(session->id_);
        if (it != sessions_.end() && it->second == session && expired(*session, session->lastUse_)) {
            removed.push_back(it->first);
            sessions_.erase(it);
        }
    }
    notifyClosed(removed);
}

bool SessionStore::have(std::string_view id) {
    std::vector<std::string> removed;
    bool found;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        auto it = sessions_.find(idKey(id));
        found = it != sessions_.end() && (it->second->holder_ != 0 || !expired(*it->second, clock_()));
    }
    notifyClosed(removed);
    return found;
}

void SessionStore::close(std::string_view id) {
    bool erased;
    {
        std::lock_guard lock(mutex_);
        erased = sessions_.erase(idKey(id)) > 0;
    }
    if (erased && events_.closed) events_.closed(idKey(id));
}

SessionCounts SessionStore::counts() {
    std::vector<std::string> removed;
    SessionCounts c;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        c.total = int(sessions_.size());
        for (const auto& [id, s] : sessions_)
            if (s->holder_ != 0) ++c.locked;
        c.unlocked = c.total - c.locked;
    }
    notifyClosed(removed);
    return c;
}

void SessionStore::sweep() {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        sweepLocked(removed);
    }
    notifyClosed(removed);
}

}  // namespace kw::server
