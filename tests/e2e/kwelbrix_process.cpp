/*
 * Runs the server as a child and tracks it in two fields: pid_ stays 0 if the spawn failed, and
 * done_ is set once waitpid has reaped the child. From then on the system may reuse the number, so
 * signal(), kill() and the destructor send nothing when done_ is set.
 */
#include "kwelbrix_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace kw::test {

using namespace std::chrono_literals;

KwelbrixProcess::KwelbrixProcess(const std::string& executable, const std::filesystem::path& root) {
    std::string output = (root / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in order, so stderr joins the file opened just before.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string exe = executable, rootArg = root.string();
    std::vector<char*> argv{exe.data(), const_cast<char*>("--root"), rootArg.data(), const_cast<char*>("--service"),
                            nullptr};
    // posix_spawn returns an error number, not -1, and may leave pid_ unspecified on failure.
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
}

KwelbrixProcess::~KwelbrixProcess() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::unique_ptr<kw::test_support::LoopbackClient> KwelbrixProcess::connect(std::uint16_t port) const {
    for (int i = 0; i < 200; ++i) {
        auto client = std::make_unique<kw::test_support::LoopbackClient>(port);
        if (client->connected()) return client;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

void KwelbrixProcess::signal(int number) const {
    if (pid_ > 0 && !done_) ::kill(pid_, number);
}

int KwelbrixProcess::stop(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Polling with WNOHANG keeps the wait bounded. The result is the raw wait status, to be read
    // with WIFEXITED and WEXITSTATUS. On a time-out done_ stays false, so the destructor still
    // kills and reaps the child.
    for (auto deadline = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < deadline;) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            return status;
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

void KwelbrixProcess::kill() {
    if (pid_ <= 0 || done_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    done_ = true;
}

}  // namespace kw::test
