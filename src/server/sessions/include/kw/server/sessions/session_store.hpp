// The session store: sessions that scripts open, find, hold and close across
// requests. Two stores implement it: the in-memory one of this process
// (memory_session_store.hpp, the default) and the one in a Redis server that
// several instances share (redis_session_store.hpp), chosen by [Session] Store.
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
// Only the holder touches the session's settings and variables.
//
// IDs are looked up ignoring ASCII case.
//
// Expiry. A session not held for longer than its keep-alive (counted from its
// last unlock) is removed; so is one whose final expire time (a local date-time,
// 0 for none) has passed.
//
// Errors. The in-memory store never fails. The Redis store throws SessionError
// (session_error.hpp) from every operation while the server cannot be reached,
// and from unlock when the session's changes could not be saved.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/value.hpp"

namespace kw::server {

enum class SessionLockType { sesNoLock = 0, sesFwdLock = 1, sesIPLock = 2, sesIPFwdLock = 3 };

// The identity that lock types compare.
struct SessionRequester {
    std::string clientAddress;
    std::string forwardedFor;  // the X-Forwarded-For header value, "" when absent
};

// Whether a session of this lock type, opened by opener, exists for requester.
bool sessionVisibleTo(SessionLockType lockType, const SessionRequester& opener, const SessionRequester& requester);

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
    friend class MemorySessionStore;
    friend class RedisSessionStore;
    const std::string id_;
    const SessionLockType lockType_;
    const SessionRequester opener_;
    int keepAlive_;
    double finalExpire_ = 0;
    kw::values::Value variables_;
    // Guarded by the store.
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

    explicit SessionStore(Events events) : events_(std::move(events)) {}
    virtual ~SessionStore() = default;
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A fresh holder identity for one request.
    SessionHolder newHolder() noexcept { return nextHolder_.fetch_add(1); }

    // Opens a new session held by holder, keep-alive kDefaultSessionKeepAlive.
    virtual std::shared_ptr<Session> open(SessionLockType lockType, const SessionRequester& requester,
                                          SessionHolder holder) = 0;

    enum class FindResult { Found, Missing, Busy };
    // Finds the session id for the requester and, when it is free (or already
    // held by holder), makes holder its holder. Missing also when the lock type
    // hides it from the requester.
    virtual FindResult find(std::string_view id, const SessionRequester& requester, SessionHolder holder,
                            std::shared_ptr<Session>& out) = 0;
    // Like find, but while the session exists and another holder has it, waits
    // in kSessionLockPoll steps, calling checkTimeLimit before each try (it
    // throws to give up). Null when the session is missing or disappears.
    std::shared_ptr<Session> lock(std::string_view id, const SessionRequester& requester, SessionHolder holder,
                                  const std::function<void()>& checkTimeLimit);
    // Releases the session when holder has it; its keep-alive counts from now.
    virtual void unlock(const std::shared_ptr<Session>& session, SessionHolder holder) = 0;
    // Whether a session id exists (nothing is held).
    virtual bool have(std::string_view id) = 0;
    // Removes the session id, held or not (a holder keeps its object until it
    // lets go, but the session can no longer be found).
    virtual void close(std::string_view id) = 0;
    virtual SessionCounts counts() = 0;
    // Removes every expired session that nobody holds (the Redis store: reports
    // the sessions opened here that have gone from the shared store).
    virtual void sweep() = 0;

protected:
    void notifyClosed(const std::vector<std::string>& ids);

    Events events_;

private:
    std::atomic<SessionHolder> nextHolder_{1};
};

// IDs are upper-case hex; script reads pass them on upper-cased, other callers
// in any case.
std::string sessionIdKey(std::string_view id);

// A local date-time (days since 1899-12-30) for a point in time, and back.
double localDateTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point fromLocalDateTime(double when);

}  // namespace kw::server
