#include "worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace kw::server {

struct WorkerPool::State {
    unsigned maxThreads;
    unsigned idleKept;
    std::chrono::milliseconds linger;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    unsigned threads = 0;
    unsigned idle = 0;
    bool stopping = false;

    // Each thread takes jobs until the pool stops, or until it has been idle for
    // the linger time while at least idleKept other threads are idle too.
    static void run(std::shared_ptr<State> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (self->stopping) break;
            if (!self->jobs.empty()) {
                auto job = std::move(self->jobs.front());
                self->jobs.pop_front();
                lock.unlock();
                try {
                    job();
                } catch (...) {
                    // A job reports its own failures; one that escapes must not end the thread.
                }
                job = nullptr;
                lock.lock();
                continue;
            }
            ++self->idle;
            bool woke = self->wake.wait_for(lock, self->linger, [&] { return self->stopping || !self->jobs.empty(); });
            --self->idle;
            if (!woke && self->idle >= self->idleKept) break;
        }
        --self->threads;
    }
};

WorkerPool::WorkerPool(unsigned maxThreads, unsigned idleKept, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>()) {
    state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    state_->idleKept = idleKept;
    state_->linger = linger;
}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
    state_->wake.notify_all();
}

void WorkerPool::post(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    if (state_->idle >= state_->jobs.size()) {
        state_->wake.notify_one();
        return;
    }
    if (state_->threads < state_->maxThreads && startThread(state_)) ++state_->threads;
}

// Starts one detached worker with an explicit stack size, so the deepest legal
// script nesting fits whatever the process's default thread stack is. A queued
// job still runs on an existing thread when no new one can be started.
bool WorkerPool::startThread(const std::shared_ptr<State>& state) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    auto* arg = new std::shared_ptr<State>(state);  // owned by the new thread
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::shared_ptr<State>> self(static_cast<std::shared_ptr<State>*>(p));
            State::run(*self);
            return nullptr;
        },
        arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete arg;
    return rc == 0;
}

unsigned WorkerPool::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

WorkerPool::Load WorkerPool::load() const {
    std::lock_guard lock(state_->mutex);
    return Load{state_->threads, state_->idle, state_->jobs.size()};
}

}  // namespace kw::server
