/*
 * Keeps the list of page runs in progress under one lock, so that a stop can cancel them all and
 * then wait until each has left. An Entry takes its run off the list when destroyed.
 */
#include "kw/server/pages/page_runs.hpp"

#include <algorithm>

namespace kw::server {

PageRuns::Entry::~Entry() {
    if (runs_) runs_->leave(run_);
}

PageRuns::Entry PageRuns::enter(kw::script::RunScope& run) {
    std::lock_guard lock(mutex_);
    runs_.push_back(&run);
    // Cancelling under the lock keeps a concurrent leave() from freeing the run.
    if (cancelling_) run.cancel();
    return Entry(this, &run);
}

std::size_t PageRuns::cancelAll() {
    std::lock_guard lock(mutex_);
    // Stays set, so a run that enters after this is cancelled at once.
    cancelling_ = true;
    for (kw::script::RunScope* run : runs_) run->cancel();
    return runs_.size();
}

bool PageRuns::waitEnded(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // False means the deadline passed with runs still listed.
    return ended_.wait_until(lock, deadline, [this] { return runs_.empty(); });
}

std::size_t PageRuns::running() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
}

void PageRuns::leave(kw::script::RunScope* run) noexcept {
    std::lock_guard lock(mutex_);
    std::erase(runs_, run);
    if (runs_.empty()) ended_.notify_all();
}

}  // namespace kw::server
