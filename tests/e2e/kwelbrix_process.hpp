#pragma once
// The kwelbrix executable started on a server root as a child process, its output
// in a file; stopped with SIGTERM by stop(), or killed when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kw/test_support/loopback_client.hpp"

namespace kw::test {

class KwelbrixProcess {
public:
    // Starts `executable --root root --service`, output into root/out.txt.
    KwelbrixProcess(const std::string& executable, const std::filesystem::path& root);
    ~KwelbrixProcess();
    KwelbrixProcess(const KwelbrixProcess&) = delete;
    KwelbrixProcess& operator=(const KwelbrixProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // A client connected to port, once the server listens (null after 10 s).
    std::unique_ptr<kw::test_support::LoopbackClient> connect(std::uint16_t port) const;
    // Sends SIGTERM and waits up to `wait`; the exit status, or -1 when it did not end.
    int stop(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Ends the process with SIGKILL, as a crash would, and reaps it.
    void kill();
    // Sends a signal that does not end it (SIGSTOP, SIGCONT).
    void signal(int number) const;

private:
    pid_t pid_ = 0;
    bool done_ = false;
};

}  // namespace kw::test
