/*
 * Keeps sessions in a map in this process, with one mutex guarding the map and the holder and
 * last-use fields of its sessions. open and find make a session held; unlock frees it and restarts
 * its keep-alive. There is no timer: an expired session leaves when a later call sweeps, or when
 * find or unlock meets it. Removed ids are gathered under the mutex and reported through the
 * closed event once it is released, so a handler can call the store again without a deadlock.
 */
#include "kw/server/sessions/memory_session_store.hpp"

#include "kw/server/sessions/session_id.hpp"

namespace kw::server {

using std::chrono::system_clock;

MemorySessionStore::MemorySessionStore(Events events, Clock clock)
    : SessionStore(std::move(events)), clock_(clock ? std::move(clock) : Clock([] { return system_clock::now(); })) {}

// The keep-alive limit itself still counts as alive: with a keep-alive of 60 and last use at
// 12:00:00, 12:01:00 passes and anything later is expired. A final expire of 0 means none;
// otherwise it is a local date-time, reached at equality.
bool MemorySessionStore::expired(const Session& s, system_clock::time_point now) const {
    if (now > s.lastUse_ + std::chrono::seconds(s.keepAlive_)) return true;
    return s.finalExpire_ != 0 && localDateTime(now) >= s.finalExpire_;
}

// The caller holds mutex_. Held sessions are skipped however old they are, since their keep-alive
// starts again only at unlock.
void MemorySessionStore::sweepLocked(std::vector<std::string>& removed) {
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

// Spares the calls a full pass over the map each time by sweeping about once a second. A clock set
// back sweeps at once, or lastSweep_ would stay ahead and hold sweeps off until time caught up.
void MemorySessionStore::maybeSweepLocked(std::vector<std::string>& removed) {
    auto now = clock_();
    if (now - lastSweep_ >= std::chrono::seconds(1) || now < lastSweep_) sweepLocked(removed);
}

std::shared_ptr<Session> MemorySessionStore::open(SessionLockType lockType, const SessionRequester& requester,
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

SessionStore::FindResult MemorySessionStore::find(std::string_view id, const SessionRequester& requester,
                                                  SessionHolder holder, std::shared_ptr<Session>& out) {
    std::vector<std::string> removed;
    FindResult result = FindResult::Missing;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        auto it = sessions_.find(sessionIdKey(id));
        if (it != sessions_.end() && sessionVisibleTo(it->second->lockType_, it->second->opener_, requester)) {
            Session& s = *it->second;
            // The sweep above may have been skipped, so expiry is tested again here.
            if (s.holder_ == 0 && expired(s, clock_())) {
                removed.push_back(it->first);
                sessions_.erase(it);
            } else if (s.holder_ == 0 || s.holder_ == holder) {
                // The same holder may find its session again; holds are not counted, so one unlock
                // frees it.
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

void MemorySessionStore::unlock(const std::shared_ptr<Session>& session, SessionHolder holder) {
    if (!session) return;
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        if (session->holder_ != holder) return;
        session->holder_ = 0;
        session->lastUse_ = clock_();
        auto it = sessions_.find(session->id_);
        // The session may have been closed while held, so only an entry with this very object is
        // removed. That happens when, say, its final expire passed meanwhile.
        if (it != sessions_.end() && it->second == session && expired(*session, session->lastUse_)) {
            removed.push_back(it->first);
            sessions_.erase(it);
        }
    }
    notifyClosed(removed);
}

bool MemorySessionStore::have(std::string_view id) {
    std::vector<std::string> removed;
    bool found;
    {
        std::lock_guard lock(mutex_);
        maybeSweepLocked(removed);
        auto it = sessions_.find(sessionIdKey(id));
        found = it != sessions_.end() && (it->second->holder_ != 0 || !expired(*it->second, clock_()));
    }
    notifyClosed(removed);
    return found;
}

void MemorySessionStore::close(std::string_view id) {
    bool erased;
    {
        std::lock_guard lock(mutex_);
        // Held sessions go too: the holder keeps its object, and its unlock then finds no entry.
        erased = sessions_.erase(sessionIdKey(id)) > 0;
    }
    if (erased && events_.closed) events_.closed(sessionIdKey(id));
}

SessionCounts MemorySessionStore::counts() {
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

void MemorySessionStore::sweep() {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        sweepLocked(removed);
    }
    notifyClosed(removed);
}

}  // namespace kw::server
