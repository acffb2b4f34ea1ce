// One thread that interrupts statements whose run reaches its deadline. A
// statement arms the watch with its run's deadline and how to interrupt it; the
// arming ends with the statement. The thread starts with the first arming and
// looks at the deadlines at least once per tick, so an interrupt comes at most one
// tick late.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kw::functions::database {

class DeadlineWatch {
    struct Entry;

public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTick{50};

    DeadlineWatch() = default;
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // Disarms on destruction; once that returns, the interrupt is not running and
    // will not run.
    class Arming {
    public:
        Arming() = default;
        Arming(Arming&& o) noexcept : watch_(o.watch_), entry_(std::move(o.entry_)) { o.watch_ = nullptr; }
        Arming& operator=(Arming&& o) noexcept;
        ~Arming();
        // Whether the deadline came and the interrupt ran.
        bool fired() const noexcept;

    private:
        friend class DeadlineWatch;
        Arming(DeadlineWatch* watch, std::shared_ptr<Entry> entry) : watch_(watch), entry_(std::move(entry)) {}
        DeadlineWatch* watch_ = nullptr;
        std::shared_ptr<Entry> entry_;
    };

    // Runs `interrupt` on the watch's thread at `when` unless disarmed before.
    [[nodiscard]] Arming arm(Clock::time_point when, std::function<void()> interrupt);

private:
    struct Entry {
        Clock::time_point when;
        std::function<void()> interrupt;
        bool fired = false;
    };
    void disarm(const std::shared_ptr<Entry>& entry) noexcept;
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::shared_ptr<Entry>> pending_;
    std::thread thread_;
    bool stopping_ = false;
};

}  // namespace kw::functions::database
