#pragma once
// An elastic pool of worker threads for work that may block (script runs).
//
// The pool keeps about `concurrency` workers busy (by default one per processor
// the process may run on): a queued job is taken by a worker that finishes its
// own job, or by one that is woken for it while fewer than that many are busy.
// So under load a job costs no wake at all, and a burst of short jobs does not
// fan out over more threads than there are processors to run them.
//
// A job that runs past a short tick (kStallTick) no longer counts as busy: it
// may be sleeping, waiting for a database or stuck in a long loop. While jobs
// wait, a monitor looks every tick and brings in another worker for each one
// that stalled, starting threads up to the maximum when none is free, and
// doubling the workers while every busy one has stalled. So jobs that block
// never starve the ones queued behind them, whatever their number.
// Idle threads beyond the number kept end after a linger time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace kw::server {

// Stack of every worker thread. A page may include 64 levels deep, each level with
// its own code-depth budget; that measured between 4 and 5 MiB in a release build,
// and sanitizer or debug builds need about three times as much.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

// How long a job may run before the pool stops counting it as busy.
inline constexpr std::chrono::microseconds kStallTick{1000};
// How long an idle worker (a few at most) watches for new jobs before it sleeps,
// and an idle I/O thread for answers of its own that workers are about to hand back.
inline constexpr std::chrono::microseconds kSpinTime{50};

// Lets another runnable thread have this processor (sched_yield).
void yieldProcessor();

// Watches `ready` for up to `limit`, yielding the processor now and then to any
// other thread that wants it; true as soon as it holds.
template <class Ready>
bool watchBriefly(Ready ready, std::chrono::microseconds limit = kSpinTime) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) return false;
            yieldProcessor();
        }
    }
}

// The processors this process may run on (its affinity mask, as taskset or a
// service manager set it), at least one.
unsigned usableProcessors();

class WorkerPool {
public:
    using Job = std::function<void()>;

    // concurrency: the workers kept busy at once; 0: usableProcessors().
    WorkerPool(unsigned maxThreads, unsigned idleKept, std::chrono::milliseconds linger = std::chrono::seconds(30),
               unsigned concurrency = 0);
    // Drops the queued jobs and lets every thread end after its current job,
    // without waiting for it (a job may run for a long time).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job, or every job of a batch (which is left empty) under one
    // taking of the pool's lock. The lock is never held while a job runs.
    void post(Job job);
    void post(std::vector<Job>& jobs);

    unsigned threadCount() const;
    struct Load {
        unsigned threads = 0;
        unsigned idle = 0;  // waiting for work
        std::size_t queued = 0;
    };
    Load load() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kw::server
