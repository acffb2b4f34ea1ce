#pragma once
// An elastic pool of worker threads for work that may block (script runs): a
// thread is started whenever a job arrives and no thread is idle, up to a
// maximum; idle threads beyond the number kept end after a linger time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kw::server {

// Stack of every worker thread. A page may include 64 levels deep, each level with
// its own code-depth budget; that measured between 4 and 5 MiB in a release build,
// and sanitizer or debug builds need about three times as much.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

class WorkerPool {
public:
    WorkerPool(unsigned maxThreads, unsigned idleKept, std::chrono::milliseconds linger = std::chrono::seconds(30));
    // Drops the queued jobs and lets every thread end after its current job,
    // without waiting for it (a job may run for a long time).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job. Holds the pool's lock only to queue it, never while a job runs.
    void post(std::function<void()> job);

    unsigned threadCount() const;
    struct Load {
        unsigned threads = 0;
        unsigned idle = 0;
        std::size_t queued = 0;
    };
    Load load() const;

private:
    struct State;
    static bool startThread(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace kw::server
