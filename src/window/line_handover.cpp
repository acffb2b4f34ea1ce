/*
 * Passes lines between threads through one mutex-guarded queue, with serial numbers telling each
 * sender when its own line is done. handOver() queues and sleeps, take() empties the queue and
 * returns the last serial, and shown() with that serial wakes the senders. A batch taken must be
 * followed by shown(), or its senders sleep until close().
 */
#include "kw/window/line_handover.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kw::window {

LineHandover::LineHandover() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

LineHandover::~LineHandover() {
    close();
    ::close(fd_);
}

void LineHandover::handOver(std::string line) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(line));
    uint64_t mine = ++queued_;
    // Only the line that makes the queue non-empty writes, since take() resets the counter and
    // empties the queue under the same lock.
    if (queue_.size() == 1) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);  // wakes the main thread
    }
    shownCv_.wait(lock, [&] { return closed_ || shown_ >= mine; });
}

LineHandover::Batch LineHandover::take() {
    Batch batch;
    std::lock_guard lock(mutex_);
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    batch.lines.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    batch.last = queued_;
    return batch;
}

void LineHandover::shown(uint64_t last) {
    {
        std::lock_guard lock(mutex_);
        if (last > shown_) shown_ = last;
    }
    shownCv_.notify_all();
}

void LineHandover::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    shownCv_.notify_all();
}

}  // namespace kw::window
