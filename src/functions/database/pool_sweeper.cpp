/*
 * Runs a background thread that waits on a condition variable and closes expired pool connections
 * each time the interval passes without a stop request.
 */
#include "functions/database/pool_sweeper.hpp"

#include <algorithm>

namespace kw::functions::database {

PoolSweeper::PoolSweeper(ConnectionPools& pools, std::chrono::milliseconds interval)
    : pools_(pools), interval_(interval) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
            // The sweep runs unlocked so that the destructor can set stopping_ meanwhile; the
            // wait's predicate then sees it at once.
            lock.unlock();
            pools_.closeExpired();
            lock.lock();
        }
    });
}

PoolSweeper::~PoolSweeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::chrono::milliseconds PoolSweeper::intervalFor(std::chrono::milliseconds idleTimeout) {
    return std::clamp(idleTimeout / 2, std::chrono::milliseconds(100), std::chrono::milliseconds(10000));
}

}  // namespace kw::functions::database
