/*
 * Counts open connections against a total and a per-address cap, and derives a total from the
 * process's descriptor limit. Each successful admit or admitClient needs one matching leave or
 * leaveClient, the latter with the same address; a refused call has nothing to give back.
 */
#include "connection_caps.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace kw::server {

bool ConnectionCaps::admit() {
    // Counts first and checks after, so two threads cannot both take the last place: with a cap of
    // 2, a third caller sees 2 and steps back.
    std::int64_t before = open_.fetch_add(1, std::memory_order_relaxed);
    if (total_ == 0 || std::uint64_t(before) < total_) return true;
    open_.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void ConnectionCaps::leave() { open_.fetch_sub(1, std::memory_order_relaxed); }

bool ConnectionCaps::admitClient(const std::string& address) {
    if (perClient_ == 0) return true;
    std::lock_guard lock(mutex_);
    std::size_t& count = perAddress_[address];
    if (count >= perClient_) return false;  // the entry exists already: count > 0
    ++count;
    return true;
}

void ConnectionCaps::leaveClient(const std::string& address) {
    if (perClient_ == 0) return;
    std::lock_guard lock(mutex_);
    auto it = perAddress_.find(address);
    if (it == perAddress_.end()) return;
    // Dropping entries at zero keeps the map to addresses that hold a place.
    if (--it->second == 0) perAddress_.erase(it);
}

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::uint64_t(1) << 20 : std::uint64_t(limit.rlim_cur);
}

std::size_t automaticConnectionCap(std::uint64_t descriptorLimit) {
    // A limit of 1024 reserves 128 and leaves 896; a limit of 64 or less still leaves 1.
    const std::uint64_t reserve = std::max<std::uint64_t>(64, descriptorLimit / 8);
    return std::size_t(std::max<std::uint64_t>(1, descriptorLimit > reserve ? descriptorLimit - reserve : 1));
}

}  // namespace kw::server
