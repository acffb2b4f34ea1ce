#include "worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace kw::server {

unsigned usableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void yieldProcessor() { ::sched_yield(); }

namespace {

// Starts one detached thread with the workers' stack size, so the deepest legal
// script nesting fits whatever the process's default thread stack is.
bool startDetached(void* (*body)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

}  // namespace

// The pool's state; all of it is guarded by `mutex`, but for the settings fixed
// at construction and the `queued` mirror that spinners read.
struct WorkerPool::State {
    // One worker thread: the job it runs, as the monitor sees it.
    struct Worker {
        std::uint64_t jobSerial = 0;   // counts the jobs it took
        std::uint64_t seenSerial = 0;  // jobSerial at the monitor's last look
        bool inJob = false;
        bool stalled = false;  // in the same job since before the last look
    };

    unsigned maxThreads;
    unsigned idleKept;
    unsigned concurrency;
    std::chrono::milliseconds linger;
    std::mutex mutex;
    std::condition_variable wake;         // sleeping workers
    std::condition_variable monitorWake;  // the monitor
    std::deque<Job> jobs;
    std::list<Worker> workers;
    unsigned threads = 0;
    unsigned sleeping = 0;  // workers waiting for a wake
    unsigned woken = 0;     // wakes given that no sleeper has taken yet
    unsigned starting = 0;  // threads started that have not looked for a job yet
    unsigned running = 0;   // workers in a job
    unsigned stalled = 0;   // of them, those in a job that outlasted a tick
    unsigned spinning = 0;  // idle workers watching the queue for a while before they sleep
    unsigned maxSpinning = 1;
    std::atomic<std::size_t> queued{0};  // jobs.size(), read by the spinners without the lock
    bool monitorStarted = false;
    bool monitorTicking = false;
    bool stopping = false;

    // Wakes sleepers or starts threads for queued jobs that no worker is on its
    // way to, while fewer than `concurrency` workers are busy (at least `extra`
    // of them when the monitor asks). Returns the wakes to give once the lock is
    // released; makes sure the monitor watches jobs that are left waiting.
    unsigned summon(const std::shared_ptr<State>& self, std::size_t extra = 0) {
        const unsigned onTheirWay = woken + starting + spinning;
        const unsigned busy = running - stalled + onTheirWay;
        std::size_t want = std::max<std::size_t>(busy < concurrency ? concurrency - busy : 0, extra);
        want = std::min<std::size_t>(want, jobs.size() > onTheirWay ? jobs.size() - onTheirWay : 0);
        unsigned wakes = 0;
        while (want > 0 && sleeping > woken) {
            ++woken;
            ++wakes;
            --want;
        }
        while (want > 0 && threads < maxThreads && startWorker(self)) --want;
        if (jobs.size() > woken + starting + spinning && !monitorTicking) {
            if (!monitorStarted) monitorStarted = startMonitor(self);
            if (!monitorStarted) concurrency = maxThreads;  // without a monitor, no job may wait behind a stall
            monitorTicking = true;
            monitorWake.notify_one();
        }
        return wakes;
    }

    bool startWorker(const std::shared_ptr<State>& self) {
        workers.emplace_back();
        auto* arg = new std::pair<std::shared_ptr<State>, Worker*>(self, &workers.back());  // owned by the thread
        if (!startDetached(
                [](void* p) -> void* {
                    std::unique_ptr<std::pair<std::shared_ptr<State>, Worker*>> a(
                        static_cast<std::pair<std::shared_ptr<State>, Worker*>*>(p));
                    runWorker(a->first, *a->second);
                    return nullptr;
                },
                arg)) {
            delete arg;
            workers.pop_back();
            return false;
        }
        ++threads;
        ++starting;
        return true;
    }

    bool startMonitor(const std::shared_ptr<State>& self) {
        auto* arg = new std::shared_ptr<State>(self);
        if (startDetached(
                [](void* p) -> void* {
                    std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(p));
                    runMonitor(*s);
                    return nullptr;
                },
                arg))
            return true;
        delete arg;
        return false;
    }

    void giveWakes(unsigned wakes) {
        for (; wakes > 0; --wakes) wake.notify_one();
    }

    // Each worker takes jobs until the pool stops, or until it has been idle for
    // the linger time while at least idleKept other workers are idle too.
    static void runWorker(std::shared_ptr<State> self, Worker& me) {
        std::unique_lock lock(self->mutex);
        --self->starting;
        for (;;) {
            if (self->stopping) break;
            if (!self->jobs.empty()) {
                auto job = std::move(self->jobs.front());
                self->jobs.pop_front();
                self->queued.store(self->jobs.size(), std::memory_order_relaxed);
                ++self->running;
                ++me.jobSerial;
                me.inJob = true;
                lock.unlock();
                try {
                    job();
                } catch (...) {
                    // A job reports its own failures; one that escapes must not end the thread.
                }
                job = nullptr;
                lock.lock();
                --self->running;
                me.inJob = false;
                if (me.stalled) {
                    me.stalled = false;
                    --self->stalled;
                }
                continue;
            }
            if (self->spinning < self->maxSpinning) {
                ++self->spinning;
                lock.unlock();
                watchBriefly([&self] { return self->queued.load(std::memory_order_relaxed) > 0; });
                lock.lock();
                --self->spinning;
                if (!self->jobs.empty()) continue;
            }
            ++self->sleeping;
            bool woke = self->wake.wait_for(lock, self->linger, [&] { return self->stopping || self->woken > 0; });
            --self->sleeping;
            if (self->woken > 0 && woke) --self->woken;
            if (!woke && self->sleeping >= self->idleKept) break;
        }
        --self->threads;
        self->workers.remove_if([&me](const Worker& w) { return &w == &me; });
    }

    // While jobs wait: every tick, the workers still in the job they were in at
    // the last tick are counted as stalled, and workers are summoned for them.
    static void runMonitor(std::shared_ptr<State> self) {
        std::unique_lock lock(self->mutex);
        while (!self->stopping) {
            if (self->jobs.empty()) {
                self->monitorTicking = false;
                self->monitorWake.wait(lock, [&] { return self->stopping || self->monitorTicking; });
                continue;
            }
            if (self->monitorWake.wait_for(lock, kStallTick, [&] { return self->stopping; })) break;
            for (Worker& w : self->workers) {
                if (!w.inJob || w.stalled) continue;
                if (w.jobSerial == w.seenSerial) {
                    w.stalled = true;
                    ++self->stalled;
                } else {
                    w.seenSerial = w.jobSerial;
                }
            }
            // Every busy worker stalled: the newcomers double.
            std::size_t extra =
                self->running > 0 && self->stalled == self->running ? std::max(self->concurrency, self->running) : 0;
            unsigned wakes = self->summon(self, extra);
            lock.unlock();
            self->giveWakes(wakes);
            lock.lock();
        }
    }
};

WorkerPool::WorkerPool(unsigned maxThreads, unsigned idleKept, std::chrono::milliseconds linger, unsigned concurrency)
    : state_(std::make_shared<State>()) {
    state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    state_->idleKept = idleKept;
    state_->linger = linger;
    state_->concurrency = std::min(concurrency ? concurrency : usableProcessors(), state_->maxThreads);
    state_->maxSpinning = std::max(1u, state_->concurrency / 4);
}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
    state_->queued.store(0, std::memory_order_relaxed);
    state_->wake.notify_all();
    state_->monitorWake.notify_all();
}

void WorkerPool::post(Job job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    state_->queued.store(state_->jobs.size(), std::memory_order_relaxed);
    unsigned wakes = state_->summon(state_);
    lock.unlock();
    state_->giveWakes(wakes);
}

void WorkerPool::post(std::vector<Job>& jobs) {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopping)
        for (Job& job : jobs) state_->jobs.push_back(std::move(job));
    state_->queued.store(state_->jobs.size(), std::memory_order_relaxed);
    jobs.clear();
    unsigned wakes = state_->stopping ? 0 : state_->summon(state_);
    lock.unlock();
    state_->giveWakes(wakes);
}

unsigned WorkerPool::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

WorkerPool::Load WorkerPool::load() const {
    std::lock_guard lock(state_->mutex);
    return Load{state_->threads, state_->sleeping, state_->jobs.size()};
}

}  // namespace kw::server
