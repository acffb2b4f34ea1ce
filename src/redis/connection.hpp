// One hiredis connection (RAII over redisContext): connected and authenticated
// by its constructor, one command at a time. Used by the client's pool only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kw/redis/client.hpp"

struct redisContext;

namespace kw::redis {

class Connection {
public:
    // Connects to the server, sets the command time-out and sends AUTH when a
    // password is set. UnreachableError when no connection comes up in time,
    // ReplyError when the server refuses the password.
    Connection(const Options& options, const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one command and reads its reply. UnreachableError when the
    // connection fails (it is unusable afterwards: broken() is true), ReplyError
    // for an error reply.
    Reply run(const std::vector<std::string_view>& args);
    bool broken() const noexcept;
    // Whether the last failure was the peer's close (end of stream or a reset),
    // not a time-out: the command cannot have reached a server that had closed
    // the connection before it was sent.
    bool closedByPeer() const noexcept { return closedByPeer_; }

private:
    [[noreturn]] void fail(std::string_view doing);

    redisContext* context_ = nullptr;
    const std::string& name_;
    long long timeoutMs_;
    bool closedByPeer_ = false;
};

}  // namespace kw::redis
