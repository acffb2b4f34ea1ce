/*
 * Puts a time limit on the stop: a thread started by the constructor ends the process at the
 * deadline unless the destructor disarms it first.
 */
#include "kw/server/core/stop_watchdog.hpp"

#include <unistd.h>

#include <cstdio>

#include "kw/host/event_log.hpp"

namespace kw::server {

void endProcessNow(const char* why) {
    std::fprintf(stderr, "kwelbrix: %s; ending the process\n", why);
    std::fflush(stderr);
    eventLog().tryDump();
    ::_exit(kStopTimeoutStatus);
}

StopWatchdog::StopWatchdog(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    thread_ = std::thread([this, deadline] {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so a disarm that precedes the thread's
        // start is not missed.
        if (wake_.wait_until(lock, deadline, [this] { return disarmed_; })) return;
        endProcessNow("the stop sequence did not end in time");
    });
}

StopWatchdog::~StopWatchdog() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    // The thread uses mutex_ and wake_, so it must end before they are destroyed.
    thread_.join();
}

}  // namespace kw::server
