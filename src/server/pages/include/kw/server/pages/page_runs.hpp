// The page runs in progress. Every page run enters here for as long as it runs,
// so that the stop sequence can cancel the runs still going once the grace for
// requests in flight is over, and wait (bounded) until they have ended and
// released what they hold. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "kw/script/run_scope.hpp"

namespace kw::server {

class PageRuns {
public:
    // A run's place in the list; leaving it (destruction) removes the run.
    class Entry {
    public:
        Entry() = default;
        Entry(Entry&& o) noexcept : runs_(o.runs_), run_(o.run_) { o.runs_ = nullptr; }
        Entry& operator=(Entry&&) = delete;
        ~Entry();

    private:
        friend class PageRuns;
        Entry(PageRuns* runs, kw::script::RunScope* run) : runs_(runs), run_(run) {}
        PageRuns* runs_ = nullptr;
        kw::script::RunScope* run_ = nullptr;
    };

    // Registers a run until the entry goes. A run that enters after cancelAll()
    // is cancelled at once.
    [[nodiscard]] Entry enter(kw::script::RunScope& run);
    // Cancels every run in progress, and from now on every run that enters.
    // Returns how many were running.
    std::size_t cancelAll();
    // Waits until no run is in progress, or until the deadline; true when none is.
    bool waitEnded(std::chrono::steady_clock::time_point deadline);
    std::size_t running() const;

private:
    void leave(kw::script::RunScope* run) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<kw::script::RunScope*> runs_;
    bool cancelling_ = false;
};

}  // namespace kw::server
