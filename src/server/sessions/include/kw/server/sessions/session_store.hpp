// The session store: sessions that scripts open, find, hold and close across
// requests.
//
// Finding. A session's lock type says who may find it:
//   sesNoLock     anyone
//   sesFwdLock    a requester with the same X-Forwarded-For value as the opener
//   sesIPLock     a requester with the same client address as the opener
//   sesIPFwdLock  both
// To anyone else the session does not exist.
//
// Holding. A found session is held by one holder (one request) at a time until
// it is unlocked; a holder that finds the session it already holds gets it again.
// Only the holder touches the session's settings and variables, and every hand-
// over passes through the store's mutex, so a session moves safely between
// request threads.
//
// IDs are looked up ignoring ASCII case.
//
// Expiry. A session not held for longer than its keep-alive (counted from its
// last unlock) is removed; so is one whose final expire time (a local date-time,
// 0 for none) has passed. Removal happens in sweeps, run at most once a second
// on any store call, and when a holder unlocks an expired session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kw/values/value.hpp"

namespace kw::server {

enum class SessionLockType { sesNoLock = 0, sesFwdLock = 1, sesIPLock = 2, sesIPFwdLock = 3 };

// The identity that lock types compare.
struct SessionRequester {
    std::string clientAddress;
    std::string forwardedFor;  // the X-Forwarded-For header value, "" when absent
};

inline constexpr int kDefaultSessionKeepAlive = 1200;  // seconds
inline constexpr std::chrono::milliseconds kSessionLockPoll{10};

// One holder per request: 0 is never used.
using SessionHolder = std::uint64_t;

class Session {
public:
    Session(std::string id, SessionLockType lockType, SessionRequester opener, int keepAlive);

    const std::string& id() const noexcept { return id_; }
    SessionLockType lockType() const noexcept { return lockType_; }
    const SessionRequester& opener() const noexcept { return opener_; }

    // The holder's view; call these only while holding the session.
    int keepAlive() const noexcept { return keepAlive_; }
    void setKeepAlive(int seconds) noexcept { keepAlive_ = seconds; }
    double finalExpire() const noexcept { return finalExpire_; }
    void setFinalExpire(double when) noexcept { finalExpire_ = when; }
    // Local date-time at which the session expires unless it is used again.
    double expireTime() const noexcept;
    kw::values::Value& variables() noexcept { return variables_; }

private:
    friend class SessionStore;
    const std::string id_;
    const SessionLockType lockType_;
    const SessionRequester opener_;
    int keepAlive_;
    double finalExpire_ = 0;
    kw::values::Value variables_;
    // Guarded by the store's mutex.
    SessionHolder holder_ = 0;
    std::chrono::system_clock::time_point lastUse_;
};

struct SessionCounts {
    int total = 0;
    int locked = 0;
    int unlocked = 0;
};

class SessionStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    struct Events {
        // After a session was opened / removed. Called without the store's lock.
        std::function<void(const Session&)> opened;
        std::function<void(const std::string& id)> closed;
    };

    explicit SessionStore(Events events = {}, Clock clock = {});
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A fresh holder identity for one request.
    SessionHolder newHolder() noexcept;

    // Opens a new session held by holder, keep-alive kDefaultSessionKeepAlive.
    std::shared_ptr<Session> open(SessionLockType lockType, const SessionRequester& requester, SessionHolder holder);

    enum class FindResult { Found, Missing, Busy };
    // Finds the session id for the requester and, when it is free (or already
    // held by holder), makes holder its holder. Missing also when the lock type
    // hides it from the requester.
    FindResult find(std::string_view id, const SessionRequester& requester, SessionHolder holder,
                    std::shared_ptr<Session>& out);
    // Like find, but while the session exists and another holder has it, waits
    // in kSessionLockPoll steps, calling checkTimeLimit before each try (it
    // throws to give up). Null when the session is missing or disappears.
    std::shared_ptr<Session> lock(std::string_view id, const SessionRequester& requester, SessionHolder holder,
                                  const std::function<void()>& checkTimeLimit);
    // Releases the session when holder has it; its keep-alive counts from now.
    void unlock(const std::shared_ptr<Session>& session, SessionHolder holder);
    // Whether a session id exists (nothing is held).
    bool have(std::string_view id);
    // Removes the session id, held or not (a holder keeps its object until it
    // lets go, but the session can no longer be found).
    void close(std::string_view id);
    SessionCounts counts();
    // Removes every expired session that nobody holds.
    void sweep();

private:
    bool visibleTo(const Session& s, const SessionRequester& r) const;
    bool expired(const Session& s, std::chrono::system_clock::time_point now) const;
    // Runs a sweep when the last one is more than a second old; collects the
    // removed ids. Caller holds mutex_.
    void maybeSweepLocked(std::vector<std::string>& removed);
    void sweepLocked(std::vector<std::string>& removed);
    void notifyClosed(const std::vector<std::string>& ids);

    Events events_;
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::chrono::system_clock::time_point lastSweep_{};
    std::atomic<SessionHolder> nextHolder_{1};
};

// A local date-time (days since 1899-12-30) for a point in time.
double localDateTime(std::chrono::system_clock::time_point t);

}  // namespace kw::server
