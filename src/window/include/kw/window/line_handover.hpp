// How worker and task threads give their window lines to the main thread: a line
// is queued, the main thread is woken through a descriptor it polls, and the
// sender waits until the main thread reports the line shown. The main thread takes
// every queued line at once, so a burst of lines costs each sender one wake-up of
// the main thread, never a redraw (redraws are throttled by the window).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kw::window {

class LineHandover {
public:
    LineHandover();  // throws std::system_error when no wake-up descriptor can be made
    ~LineHandover();
    LineHandover(const LineHandover&) = delete;
    LineHandover& operator=(const LineHandover&) = delete;

    // Any thread but the main one: queues the line and waits until it is shown, or
    // until the handover is closed.
    void handOver(std::string line);

    // The descriptor that becomes readable while lines wait (poll it for POLLIN).
    int wakeFd() const noexcept { return fd_; }

    // Main thread: takes every waiting line, in order; showBatch() then releases
    // their senders.
    struct Batch {
        std::vector<std::string> lines;
        uint64_t last = 0;  // serial of the last line taken
    };
    Batch take();
    void shown(uint64_t last);

    // No more waiting: every sender is released, later lines are queued without a
    // wait (take() still returns them).
    void close();

private:
    std::mutex mutex_;
    std::condition_variable shownCv_;
    std::deque<std::string> queue_;
    uint64_t queued_ = 0;  // serial of the last queued line
    uint64_t shown_ = 0;   // serial of the last line shown
    bool closed_ = false;
    int fd_ = -1;
};

}  // namespace kw::window
