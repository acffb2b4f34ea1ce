// Pooled physical connections, one bounded pool per definition.
//
// A checkout takes the most recently returned idle connection that still passes
// the driver's health check (an idle socket with nothing to read), else opens a new
// one while fewer than the pool's size are open, else waits for a return (up to the
// wait time, the run's deadline or its cancel). A return resets the session (an
// open transaction rolled back, session state discarded) and keeps the connection
// idle; a connection that failed during its use, or whose reset fails, is closed
// instead. Idle connections older than the idle time-out are closed at the next
// checkout or return, and by the module's sweeper (pool_sweeper.hpp) while no call
// comes. A definition with Pooled=False (the default of drivers that
// keep no pool, ODBC) opens a connection for each call and closes it afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "functions/database/connection_definition.hpp"
#include "functions/database/driver.hpp"
#include "kw/script/run_scope.hpp"

namespace kw::functions::database {

struct PoolSettings {
    size_t size = 16;                               // [Database] PoolSize
    std::chrono::milliseconds idleTimeout{300000};  // [Database] PoolIdleSeconds
    std::chrono::milliseconds waitTimeout{30000};   // [Database] PoolWaitSeconds
};

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionPool(Driver& driver, std::shared_ptr<const ConnectionDefinition> definition, PoolSettings settings);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A connection for one call. Throws DatabaseError (connect failure, no free
    // connection in time) or the run's cancel error.
    std::unique_ptr<Connection> checkout(kw::script::RunScope& run);
    // Takes a connection back; `failed` closes it instead of keeping it.
    void giveBack(std::unique_ptr<Connection> connection, bool failed) noexcept;
    // Closes every idle connection.
    void closeIdle() noexcept;
    // Closes the idle connections past the idle time-out.
    void closeExpired() noexcept;

    bool pooled() const noexcept { return pooled_; }
    size_t openCount() const;
    size_t idleCount() const;

private:
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point since;
    };
    // Moves the idle connections past the time-out into `expired` (closed by the
    // caller outside the lock).
    void takeExpired(std::vector<std::unique_ptr<Connection>>& expired);

    Driver& driver_;
    std::shared_ptr<const ConnectionDefinition> definition_;
    PoolSettings settings_;
    bool pooled_;

    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<Idle> idle_;  // the most recently returned last
    size_t open_ = 0;         // idle + checked out + being opened
};

// The pools of every definition, made on first use.
class ConnectionPools {
public:
    void configure(PoolSettings settings);
    ConnectionPool& poolFor(Driver& driver, const std::shared_ptr<const ConnectionDefinition>& definition);
    const PoolSettings& settings() const noexcept { return settings_; }
    void closeIdle() noexcept;
    void closeExpired() noexcept;
    // Open connections of every pool (checked out or idle).
    size_t openCount() const;

private:
    mutable std::mutex mutex_;
    PoolSettings settings_;
    std::map<std::u16string, std::unique_ptr<ConnectionPool>> pools_;
};

// A connection checked out for one statement and held by the run, so that it goes
// back to its pool when the call ends — or when the run ends by an error, a limit
// or a cancel.
class ConnectionLease final : public kw::script::RunResource {
public:
    ConnectionLease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~ConnectionLease() override { pool_.giveBack(std::move(connection_), failed_); }
    Connection& connection() noexcept { return *connection_; }
    void markFailed() noexcept { failed_ = true; }

private:
    ConnectionPool& pool_;
    std::unique_ptr<Connection> connection_;
    bool failed_ = false;
};

}  // namespace kw::functions::database
