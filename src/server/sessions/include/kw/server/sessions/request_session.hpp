// The session side of one request: at most one current (held) session, the
// operations a script performs on sessions, and release when the request ends.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "kw/server/sessions/session_store.hpp"

namespace kw::server {

class RequestSession {
public:
    RequestSession(SessionStore& store, SessionRequester requester);
    ~RequestSession();  // releases the current session (a failure to save it is dropped)
    RequestSession(const RequestSession&) = delete;
    RequestSession& operator=(const RequestSession&) = delete;

    Session* current() const noexcept { return current_.get(); }
    // Opens a new session and makes it current (the previous one is released).
    void open(SessionLockType lockType);
    // Releases the current session; with the Redis store this saves it and may
    // throw its SessionError (the session is released all the same).
    void unlock();
    // Finds and holds id; on success it becomes current (the previous one is
    // released). On failure the current session stays.
    bool find(std::string_view id);
    // Like find, waiting while another request holds the session.
    bool lock(std::string_view id, const std::function<void()>& checkTimeLimit);
    bool have(std::string_view id) { return store_.have(id); }
    // Closes id; an empty id closes the current session.
    void close(std::string_view id);
    SessionCounts counts() { return store_.counts(); }

private:
    void adopt(std::shared_ptr<Session> session);

    SessionStore& store_;
    SessionRequester requester_;
    SessionHolder holder_;
    std::shared_ptr<Session> current_;
};

}  // namespace kw::server
