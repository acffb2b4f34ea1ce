/*
 * Lets the main thread sleep until the next piece of work is due while still answering control
 * signals. blockControlSignals() keeps the three signals pending instead of delivered, and
 * runMainLoop() collects them with sigtimedwait, whose timeout is the time left to the nearest
 * deadline. Both take the set from one helper, so the signals blocked are the ones waited for.
 */
#include "kw/server/core/main_loop.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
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
                    std::chrono::milliseconds interval, const std::function<void()>& once,
                    std::chrono::milliseconds onceAfter) {
    sigset_t set = controlSignals();
    auto began = std::chrono::steady_clock::now();
    auto next = began + interval;
    bool oncePending = static_cast<bool>(once);
    for (;;) {
        if (oncePending && std::chrono::steady_clock::now() >= began + onceAfter) {
            oncePending = false;
            once();
        }
        auto wake = oncePending ? std::min(next, began + onceAfter) : next;
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - std::chrono::steady_clock::now());
        if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig == SIGTERM || sig == SIGINT) return LoopEnd::Stop;
        if (sig == SIGHUP) {
            if (requestRestart) requestRestart();
            continue;
        }
        if (sig < 0 && errno != EAGAIN) continue;  // EINTR: wait again
        // A timeout may also have been the wake-up for `once`, so the tick runs only when its own
        // deadline has passed.
        if (sig < 0 && std::chrono::steady_clock::now() >= next) {
            auto now = std::chrono::steady_clock::now();
            // Deadlines advance by whole intervals, so ticks do not drift. With 1000 ms and a tick
            // due at 5000, running at 5300 sets the next to 6000; running at 7200 sets it to 8200.
            next = (next + interval < now) ? now + interval : next + interval;  // no burst after a stall
            if (!tick()) return LoopEnd::Restart;
        }
    }
}

}  // namespace kw::server
