// The session store in a Redis server, shared by every instance that names the
// same server and prefix (the key layout is drawn in redis_session_scripts.hpp).
//
// Holding. A found or opened session is copied into this process and held under
// a Redis lock: a fencing token with an expiry (LockMs), renewed by a thread of
// the store every third of it while the request holds the session, however long
// the page runs. A crashed holder's lock expires by itself; a holder whose lock
// expired cannot save or release what another holder has since taken. Unlock
// saves the settings and variables (session_codec.hpp) and releases the lock in
// one step. Within this process a session held by one request is Busy to the
// others without asking the server.
//
// Counts are those of the shared store, as this instance reads them. The closed
// event reports a session opened here once it has gone from the shared store
// (closed or expired, through any instance), found by a sweep every few seconds.
//
// Errors: every operation throws SessionError (session_error.hpp) while the
// server cannot be reached and works again once it can; the detail (server,
// reason) goes to the event log, never to the page.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "kw/redis/client.hpp"
#include "kw/server/sessions/session_store.hpp"

namespace kw::server {

struct RedisSessionOptions {
    kw::redis::Options redis;
    std::string prefix = "kwelbrix:session:";
    std::chrono::milliseconds lockExpiry{30000};
};

class RedisSessionStore final : public SessionStore {
public:
    explicit RedisSessionStore(RedisSessionOptions options, Events events = {});
    // Stops the renewal thread; locks still held expire by themselves.
    ~RedisSessionStore() override;

    std::shared_ptr<Session> open(SessionLockType lockType, const SessionRequester& requester,
                                  SessionHolder holder) override;
    FindResult find(std::string_view id, const SessionRequester& requester, SessionHolder holder,
                    std::shared_ptr<Session>& out) override;
    void unlock(const std::shared_ptr<Session>& session, SessionHolder holder) override;
    bool have(std::string_view id) override;
    void close(std::string_view id) override;
    SessionCounts counts() override;
    void sweep() override;

private:
    struct Held {
        std::shared_ptr<Session> session;
        SessionHolder holder = 0;
        std::string token;
        int keepAlive = 0;  // as acquired: what renewals keep the session for
    };
    struct Keys {
        std::string session, lock, index, locked, fence;
    };
    Keys keysFor(const std::string& id) const;
    // Runs a script on the five keys of id, turning the client's errors into
    // SessionError.
    kw::redis::Reply run(const kw::redis::Script& script, const std::string& id,
                         const std::vector<std::string_view>& args);
    void hold(const std::shared_ptr<Session>& session, SessionHolder holder, std::string token);
    void renewHeld();
    void renewLoop();

    RedisSessionOptions options_;
    kw::redis::Client client_;
    std::mutex mutex_;
    std::unordered_map<std::string, Held> held_;  // by id
    std::unordered_set<std::string> opened_;      // opened here and not yet seen gone
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread renewer_;
};

}  // namespace kw::server
