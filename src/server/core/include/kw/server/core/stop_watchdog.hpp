// The bound on the stop sequence. Once a stop begins, a watchdog thread ends the
// process if it is still alive when the bound has passed: a page run or a task
// blocked in a call that does not heed its cancel must not keep a service stop
// or a restart hanging. Before it ends the process it writes why to standard
// error and the buffered log lines to their files (when the log lock is free).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kw::server {

// The exit status of a process the watchdog (or endProcessNow) ended.
inline constexpr int kStopTimeoutStatus = 3;

// Ends the process at once, as the watchdog does; `why` goes to standard error.
[[noreturn]] void endProcessNow(const char* why);

class StopWatchdog {
public:
    // Arms the watchdog: the process ends `limit` from now unless the watchdog
    // is destroyed first.
    explicit StopWatchdog(std::chrono::milliseconds limit);
    ~StopWatchdog();  // disarms
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace kw::server
