// A Redis client that many threads share.
//
// Contract: every call takes a connection from a small pool (or opens one),
// runs one command on it and gives it back. A connection that failed is closed,
// and with it every idle one (they were opened to the same server, which has
// most likely gone away), so the next call connects afresh: once the server is
// back, calls succeed again without anyone doing anything. A command that fails
// on a pooled connection because the peer had closed it (the server restarted
// while the connection lay idle) is sent once more on a new connection; a
// time-out is never retried. Failures throw UnreachableError or ReplyError
// (reply.hpp) with a message that names the server ("Redis 127.0.0.1:6379: ...")
// and never the password.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kw/redis/reply.hpp"
#include "kw/redis/script.hpp"

namespace kw::redis {

struct Address {
    std::string host = "127.0.0.1";
    int port = 6379;
};

// "host:port", or "host" alone for port 6379; std::invalid_argument for a blank
// host or a port that is not 1 to 65535.
Address parseAddress(std::string_view text);

struct Options {
    Address address;
    std::string password;  // sent with AUTH after connecting when not empty
    std::chrono::milliseconds connectTimeout{1000};
    std::chrono::milliseconds commandTimeout{2000};
    std::size_t maxIdle = 128;  // idle connections kept for reuse (one per thread that waits on the server)
};

class Connection;

class Client {
public:
    explicit Client(Options options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs one command; each argument is passed as it is (any bytes).
    Reply command(const std::vector<std::string_view>& args);
    // Runs a Lua script with its keys and arguments: EVALSHA by the script's
    // digest, and EVAL with its source when the server does not know it yet.
    Reply eval(const Script& script, const std::vector<std::string_view>& keys,
               const std::vector<std::string_view>& args);

    const Options& options() const noexcept { return options_; }
    // "host:port", as messages name the server.
    const std::string& name() const noexcept { return name_; }

private:
    // A pooled connection, or a new one; flags whether it came from the pool.
    std::unique_ptr<Connection> take(bool& reused);
    void giveBack(std::unique_ptr<Connection> connection);
    void dropIdle();

    Options options_;
    std::string name_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kw::redis
