/*
 * Runs one redis-server child process and ties its life to an object. start() spawns it and tries
 * the port until a connection succeeds; stop(), kill() and the destructor go through end(), which
 * signals the child and then reaps it. pid_ links them: above 0 it names a child not yet waited
 * for, which makes start() return at once and gives end() something to do.
 */
#include "kw/test_support/redis_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "kw/test_support/loopback_client.hpp"

extern char** environ;

namespace kw::test_support {

using namespace std::chrono_literals;

RedisServer::RedisServer(std::string password) : password_(std::move(password)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kw-redis-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real path. Returning here
    // leaves folder_ empty, which start() and the destructor both check.
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    port_ = freeLoopbackPort();
    start();
}

RedisServer::~RedisServer() {
    kill();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::string RedisServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool RedisServer::start() {
    if (pid_ > 0) return true;
    if (folder_.empty() || port_ == 0) return false;
    std::vector<std::string> args{"redis-server",
                                  "--port",
                                  std::to_string(port_),
                                  "--bind",
                                  "127.0.0.1",
                                  "--dir",
                                  folder_.string(),
                                  "--save",
                                  "",
                                  "--appendonly",
                                  "no",
                                  "--logfile",
                                  (folder_ / "redis.log").string()};
    if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = 0;
        return false;
    }
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (LoopbackClient(port_).connected()) return true;
        // WNOHANG makes this a look, not a wait. It also reaps the child, so pid_ must be cleared.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended (the port was taken meanwhile)
            pid_ = 0;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    end(SIGKILL);
    return false;
}

void RedisServer::end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

void RedisServer::stop() { end(SIGTERM); }
void RedisServer::kill() { end(SIGKILL); }

}  // namespace kw::test_support
