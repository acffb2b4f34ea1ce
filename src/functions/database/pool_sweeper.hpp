// Closes pooled connections past their idle time-out while no call comes: a thread
// that looks at every pool once per interval. Made at module start, stopped (and
// joined) at module stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "functions/database/connection_pool.hpp"

namespace kw::functions::database {

class PoolSweeper {
public:
    PoolSweeper(ConnectionPools& pools, std::chrono::milliseconds interval);
    ~PoolSweeper();
    PoolSweeper(const PoolSweeper&) = delete;
    PoolSweeper& operator=(const PoolSweeper&) = delete;

    // The interval for an idle time-out: half of it, between 100 ms and 10 s.
    static std::chrono::milliseconds intervalFor(std::chrono::milliseconds idleTimeout);

private:
    ConnectionPools& pools_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kw::functions::database
