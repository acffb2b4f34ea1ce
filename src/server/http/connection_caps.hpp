#pragma once
// Caps on open connections: in all, and per client address. Counts change from
// every I/O thread; the total is one atomic counter, the per-address counts sit
// in a map under a lock that is only taken when that cap is on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kw::server {

class ConnectionCaps {
public:
    // 0 for either means no cap of that kind.
    ConnectionCaps(std::size_t total, std::size_t perClient) : total_(total), perClient_(perClient) {}

    bool perClientCapped() const { return perClient_ > 0; }

    // Takes a place in the total; false (and nothing taken) when it is full.
    bool admit();
    void leave();

    // Takes a place for this client address; false (and nothing taken) when the
    // address holds its cap already. Always true when that cap is off.
    bool admitClient(const std::string& address);
    void leaveClient(const std::string& address);

    std::int64_t open() const { return open_.load(std::memory_order_relaxed); }

private:
    std::size_t total_;
    std::size_t perClient_;
    std::atomic<std::int64_t> open_{0};
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> perAddress_;
};

// Raises this process's soft limit of open descriptors to its hard limit and
// returns the soft limit then in force.
std::uint64_t raiseDescriptorLimit();

// The total cap used when none is set: the descriptor limit less a reserve for
// the files, logs and database connections that requests open.
std::size_t automaticConnectionCap(std::uint64_t descriptorLimit);

}  // namespace kw::server
