/*
 * Keeps armed deadlines in a map sorted by time, which one thread works through from the front.
 * arm adds an entry, and either disarm or the firing loop removes it, all under one mutex. The
 * interrupt runs while that mutex is held, so it must not arm, disarm or ask fired on the same
 * watch, and it must not throw, which would end the process.
 */
#include "functions/database/deadline_watch.hpp"

namespace kw::functions::database {

DeadlineWatch::~DeadlineWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DeadlineWatch::Arming DeadlineWatch::arm(Clock::time_point when, std::function<void()> interrupt) {
    auto entry = std::make_shared<Entry>(Entry{when, std::move(interrupt)});
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    // No wake-up: the thread looks again within one tick, which keeps arming (once
    // per statement) free of a thread switch.
    pending_.emplace(when, entry);
    return Arming(this, std::move(entry));
}

void DeadlineWatch::disarm(const std::shared_ptr<Entry>& entry) noexcept {
    std::lock_guard lock(mutex_);
    // Several statements can share a deadline, so the entry is picked by pointer. One that has
    // already fired is no longer found.
    auto [from, to] = pending_.equal_range(entry->when);
    for (auto it = from; it != to; ++it)
        if (it->second == entry) {
            pending_.erase(it);
            break;
        }
}

void DeadlineWatch::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto now = Clock::now();
        if (pending_.empty() || now < pending_.begin()->first) {
            auto next = now + kTick;
            // Sleeps until the nearer of the tick and the first deadline: 30 ms for one due in 30
            // ms, 50 ms for one due in 200.
            if (!pending_.empty() && pending_.begin()->first < next) next = pending_.begin()->first;
            wake_.wait_until(lock, next);
            continue;
        }
        auto first = pending_.begin();
        std::shared_ptr<Entry> due = first->second;
        pending_.erase(first);
        due->fired = true;
        // Under the lock, so that a disarm that returns has seen the interrupt end.
        due->interrupt();
    }
}

DeadlineWatch::Arming& DeadlineWatch::Arming::operator=(Arming&& o) noexcept {
    if (this != &o) {
        if (watch_) watch_->disarm(entry_);
        watch_ = o.watch_;
        entry_ = std::move(o.entry_);
        o.watch_ = nullptr;
    }
    return *this;
}

DeadlineWatch::Arming::~Arming() {
    if (watch_) watch_->disarm(entry_);
}

bool DeadlineWatch::Arming::fired() const noexcept {
    // A default-made or moved-from arming has no watch and reports false.
    if (!watch_) return false;
    std::lock_guard lock(watch_->mutex_);
    return entry_->fired;
}

}  // namespace kw::functions::database
