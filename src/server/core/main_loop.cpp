#include "kw/server/core/main_loop.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace kw::server {
namespace {

sigset_t controlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void blockControlSignals() {
    sigset_t set = controlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

LoopEnd runMainLoop(const std::function<bool()>& tick, const std::function<void()>& requestRestart,
                    std::chrono::milliseconds interval) {
    sigset_t set = controlSignals();
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - std::chrono::steady_clock::now());
        if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig == SIGTERM || sig == SIGINT) return LoopEnd::Stop;
        if (sig == SIGHUP) {
            if (requestRestart) requestRestart();
            continue;
        }
        if (sig < 0 && errno != EAGAIN) continue;  // EINTR: wait again
        if (sig < 0) {
            auto now = std::chrono::steady_clock::now();
            next = (next + interval < now) ? now + interval : next + interval;  // no burst after a stall
            if (!tick()) return LoopEnd::Restart;
        }
    }
}

}  // namespace kw::server
