/*
 * Counts pooled connections in open_ from just before they are opened until they are set aside for
 * closing, and keeps the unused ones in idle_, both under the pool's mutex_. checkout takes a
 * connection out of idle_ and giveBack puts it back without changing open_, so a checkout without
 * its giveBack keeps a slot taken. Connecting, resetting and closing run with that mutex released,
 * so they do not hold up other calls. ConnectionPools locks its own mutex before a pool's, an
 * order to keep.
 */
#include "functions/database/connection_pool.hpp"

#include <algorithm>

#include "kw/values/utf.hpp"

namespace kw::functions::database {

namespace {
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
}

ConnectionPool::ConnectionPool(Driver& driver, std::shared_ptr<const ConnectionDefinition> definition,
                               PoolSettings settings)
    : driver_(driver),
      definition_(std::move(definition)),
      settings_(settings),
      pooled_(definition_->flag(kKeyPooled, driver.pooledByDefault())) {
    // With a size of 0 checkout could never open a connection and would wait for a return that
    // cannot come.
    if (settings_.size == 0) settings_.size = 1;
}

ConnectionPool::~ConnectionPool() { closeIdle(); }

void ConnectionPool::takeExpired(std::vector<std::unique_ptr<Connection>>& expired) {
    auto limit = Clock::now() - settings_.idleTimeout;
    // A stable partition keeps the order of return, so the newest connection stays at the back,
    // where checkout takes it.
    auto old = std::stable_partition(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.since < limit; });
    for (auto it = idle_.begin(); it != old; ++it) expired.push_back(std::move(it->connection));
    // With 5 open and 2 of 3 idle ones expired, open_ becomes 3 and one stays idle. This precedes
    // the erase, which invalidates `old`.
    open_ -= size_t(old - idle_.begin());
    idle_.erase(idle_.begin(), old);
}

std::unique_ptr<Connection> ConnectionPool::checkout(kw::script::RunScope& run) {
    if (!pooled_) return driver_.connect(*definition_);
    std::vector<std::unique_ptr<Connection>> closing;  // closed outside the lock
    auto waitedUntil = Clock::now() + settings_.waitTimeout;
    // Declared after `closing`, so on return or throw the mutex is released before those
    // connections are destroyed.
    std::unique_lock lock(mutex_);
    for (;;) {
        takeExpired(closing);
        while (!idle_.empty()) {
            std::unique_ptr<Connection> candidate = std::move(idle_.back().connection);
            idle_.pop_back();
            if (candidate->usable()) return candidate;
            --open_;
            closing.push_back(std::move(candidate));
        }
        if (open_ < settings_.size) {
            // Reserves the slot before unlocking: with a size of 16 and 15 open, only one of two
            // callers gets in while connect is still running.
            ++open_;
            lock.unlock();
            closing.clear();
            try {
                return driver_.connect(*definition_);
            } catch (...) {
                // The reserved slot is given up under the lock, and one waiter is woken to try
                // opening in its place.
                lock.lock();
                --open_;
                returned_.notify_one();
                throw;
            }
        }
        if (run.cancelled()) run.check();
        if (Clock::now() >= waitedUntil || run.remainingMs() == 0)
            throw DatabaseError("No free connection for " + kw::values::utf16ToUtf8(definition_->name()) + " (all " +
                                std::to_string(settings_.size) + " in use)");
        // The wait is cut into slices because a cancel does not signal returned_; each wake-up,
        // spurious or not, repeats all the checks.
        returned_.wait_for(lock, kWaitSlice);
    }
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection, bool failed) noexcept {
    if (!connection) return;
    if (!pooled_) return;  // closed as it goes
    bool keep = !failed;
    if (keep) {
        try {
            connection->reset();
        } catch (...) {
            keep = false;
        }
    }
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        if (keep) {
            idle_.push_back({std::move(connection), Clock::now()});
        } else {
            --open_;
            closing.push_back(std::move(connection));
        }
        takeExpired(closing);
    }
    // Either outcome helps a waiter: there is an idle connection to take or a free slot to open
    // one in.
    returned_.notify_one();
}

void ConnectionPool::closeIdle() noexcept {
    std::vector<Idle> closing;
    {
        std::lock_guard lock(mutex_);
        // Has to come before the swap, which empties idle_. Checked-out connections stay counted
        // until they are given back.
        open_ -= idle_.size();
        closing.swap(idle_);
    }
}

void ConnectionPool::closeExpired() noexcept {
    std::vector<std::unique_ptr<Connection>> closing;  // closed after the lock is released
    std::lock_guard lock(mutex_);
    takeExpired(closing);
}

size_t ConnectionPool::openCount() const {
    std::lock_guard lock(mutex_);
    return open_;
}

size_t ConnectionPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void ConnectionPools::configure(PoolSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

ConnectionPool& ConnectionPools::poolFor(Driver& driver,
                                         const std::shared_ptr<const ConnectionDefinition>& definition) {
    std::lock_guard lock(mutex_);
    auto& slot = pools_[definition->name()];
    // The pool copies the settings when it is made, so a later configure reaches only pools made
    // after it.
    if (!slot) slot = std::make_unique<ConnectionPool>(driver, definition, settings_);
    return *slot;
}

void ConnectionPools::closeIdle() noexcept {
    std::lock_guard lock(mutex_);
    for (auto& [name, pool] : pools_) pool->closeIdle();
}

void ConnectionPools::closeExpired() noexcept {
    std::lock_guard lock(mutex_);
    for (auto& [name, pool] : pools_) pool->closeExpired();
}

size_t ConnectionPools::openCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [name, pool] : pools_) n += pool->openCount();
    return n;
}

}  // namespace kw::functions::database
