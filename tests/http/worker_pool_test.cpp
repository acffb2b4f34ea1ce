#include "worker_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kw::server {
namespace {

using namespace std::chrono_literals;

// Jobs that block until released: the pool must start a thread for each one
// that arrives while the others are busy, up to its maximum.
TEST(WorkerPool, GrowsForBlockedJobsUpToItsMaximum) {
    WorkerPool pool(3, 1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> running{0}, done{0};
    std::set<std::thread::id> ids;
    for (int i = 0; i < 5; ++i)
        pool.post([&] {
            std::unique_lock lock(m);
            ids.insert(std::this_thread::get_id());
            ++running;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            ++done;
        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return running == 3; }));
    }
    EXPECT_EQ(pool.threadCount(), 3u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(running, 3);  // the other two wait for a free thread
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 500 && done < 5; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(ids.size(), 3u);
}

// A pool that keeps one worker busy: jobs queued behind a job that blocks are
// taken by further workers, and every job of a batch runs.
TEST(WorkerPool, JobsQueuedBehindABlockedJobStillRun) {
    WorkerPool pool(64, 1, 30s, 1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ran{0};
    std::atomic<bool> blockerDone{false};
    pool.post([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        blockerDone = true;
    });
    std::vector<WorkerPool::Job> batch;
    for (int i = 0; i < 50; ++i) batch.push_back([&] { ++ran; });
    pool.post(batch);
    EXPECT_TRUE(batch.empty());
    for (int i = 0; i < 500 && ran < 50; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 50);  // while the first job still blocks
    EXPECT_FALSE(blockerDone);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 500 && !blockerDone; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(blockerDone);
}

// Many jobs that all block at once: the pool grows until each has a thread,
// within the maximum, quickly enough that all of them are waiting together.
TEST(WorkerPool, BlockingJobsAllGetThreadsUpToTheMaximum) {
    WorkerPool pool(100, 1, 30s, 2);
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0, done = 0;
    bool release = false;
    for (int i = 0; i < 120; ++i)
        pool.post([&] {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            ++done;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return waiting == 100; }));
    EXPECT_EQ(pool.threadCount(), 100u);
    release = true;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return done == 120; }));
}

TEST(WorkerPool, IdleThreadsBeyondTheKeptNumberEnd) {
    WorkerPool pool(8, 1, 30ms);
    std::atomic<int> done{0};
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    for (int i = 0; i < 4; ++i)
        pool.post([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, 5s, [&] { return arrived == 4; });  // all four at once
            ++done;
        });
    for (int i = 0; i < 500 && done < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(done, 4);
    for (int i = 0; i < 500 && pool.threadCount() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(WorkerPool, ThrowingJobDoesNotEndTheThread) {
    WorkerPool pool(1, 1);
    std::atomic<bool> ran{false};
    pool.post([] { throw std::runtime_error("job failed"); });
    pool.post([&] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ran);
    EXPECT_EQ(pool.threadCount(), 1u);
}

// Jobs run on threads whose stack is the pool's own size, not the process default,
// and a job can really use most of it (a deep recursion that would overflow a
// small default stack completes).
TEST(WorkerPool, JobsRunOnTheConfiguredStack) {
    WorkerPool pool(1, 1);
    std::atomic<bool> ran{false};
    std::atomic<size_t> stackSize{0};
    std::atomic<unsigned> depthReached{0};
    pool.post([&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            stackSize = size;
            pthread_attr_destroy(&attr);
        }
        // About 12 MiB of frames: beyond an 8 MiB default, within the pool's stack.
        struct Deep {
            static unsigned go(unsigned n) {
                volatile char frame[4096];
                frame[n % sizeof frame] = 1;
                if (n == 0) return 0;
                unsigned below = go(n - 1);  // the frame stays live across the call
                return below + frame[n % sizeof frame];
            }
        };
        depthReached = Deep::go(3000);
        ran = true;
    });
    for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ran);
    EXPECT_GE(stackSize.load(), kWorkerStackBytes);
    EXPECT_EQ(depthReached.load(), 3000u);
}

}  // namespace
}  // namespace kw::server
