// A real redis-server for a test: started on a free loopback port with its data
// folder in a fresh temporary folder (no snapshots, no append-only file), stopped
// and its folder removed when the object goes.
//
// Contract: the constructor returns once the server accepts connections on its
// port (running() false when it did not within 10 s; its log is in folder()/
// redis.log). stop() ends it with SIGTERM, kill() with SIGKILL; start() brings it
// back on the same port and folder, empty. Nothing here throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kw::test_support {

class RedisServer {
public:
    // password: set as requirepass when not empty.
    explicit RedisServer(std::string password = {});
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    // "127.0.0.1:port"
    std::string address() const;
    const std::filesystem::path& folder() const { return folder_; }

    bool start();
    void stop();
    void kill();

private:
    void end(int signal);

    std::string password_;
    std::uint16_t port_ = 0;
    std::filesystem::path folder_;
    pid_t pid_ = 0;
};

}  // namespace kw::test_support
