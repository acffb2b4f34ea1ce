/*
 * Puts a private nginx in front of the given loopback ports: the constructor writes a
 * configuration into a fresh temporary folder, starts nginx on it and returns once its port
 * accepts connections. A start that fails leaves pid_ at 0, which tells the destructor that there
 * is no process to stop, only a folder to remove.
 */
#include "nginx_proxy.hpp"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "kw/test_support/loopback_client.hpp"

extern char** environ;

namespace kw::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

NginxProxy::NginxProxy(const std::vector<std::uint16_t>& upstreams) {
    // mkdtemp replaces the six X in place, so pattern then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "kw-nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    // nginx's workers run as an unprivileged user when it starts as root.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    port_ = kw::test_support::freeLoopbackPort();
    const std::string dir = folder_.string();
    std::ofstream conf(folder_ / "nginx.conf");
    conf << "worker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 512; }\nhttp {\n  access_log off;\n";
    // Without these, nginx would use its built-in temporary paths, which an ordinary user often
    // cannot write.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    conf << "  upstream kwelbrix {\n";
    for (std::uint16_t p : upstreams) conf << "    server 127.0.0.1:" << p << ";\n";
    // Reusing upstream connections takes all three settings: the keepalive pool, HTTP/1.1 and an
    // emptied Connection header.
    conf << "    keepalive 16;\n  }\n  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << "    location / {\n      proxy_pass http://kwelbrix;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Real-IP $remote_addr;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n    }\n  }\n}\n";
    // Flushes the text to disk before nginx reads it.
    conf.close();
    // With "daemon off" the spawned process stays the master. Otherwise it would fork and exit,
    // and pid_ would no longer name the running nginx.
    std::string exe = "nginx", prefix = dir + "/", file = dir + "/nginx.conf", global = "daemon off;";
    char p[] = "-p", c[] = "-c", g[] = "-g";
    char* argv[] = {exe.data(), p, prefix.data(), c, file.data(), g, global.data(), nullptr};
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv, environ) != 0) {
        pid_ = 0;
        return;
    }
    // An nginx that exits early, say because the port was taken, ends the wait before the ten
    // seconds are up. It is reaped here, so pid_ is cleared.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (kw::test_support::LoopbackClient(port_).connected()) return;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

NginxProxy::~NginxProxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);  // graceful: the master waits for its worker
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // Runs after nginx has ended, as it keeps its log and pid file here. The error_code overload
    // reports a failed removal without throwing from the destructor.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

}  // namespace kw::test
