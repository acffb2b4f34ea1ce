// The in-memory session store of one process (the default): sessions in a map
// under one mutex, every hand-over passing through it, so a session moves safely
// between request threads. Expired sessions are removed in sweeps, run at most
// once a second on any store call, and when a holder unlocks an expired session.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "kw/server/sessions/session_store.hpp"

namespace kw::server {

class MemorySessionStore final : public SessionStore {
public:
    explicit MemorySessionStore(Events events = {}, Clock clock = {});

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
    bool expired(const Session& s, std::chrono::system_clock::time_point now) const;
    // Runs a sweep when the last one is more than a second old; collects the
    // removed ids. Caller holds mutex_.
    void maybeSweepLocked(std::vector<std::string>& removed);
    void sweepLocked(std::vector<std::string>& removed);

    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::chrono::system_clock::time_point lastSweep_{};
};

}  // namespace kw::server
