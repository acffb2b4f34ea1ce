// The lease that names which of several instances runs the task table, kept in a
// store they all reach (a PostgreSQL advisory lock, or a Redis key). Beside the
// holder it keeps the last schedule second the leader checked, so that the next
// leader goes on from there.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kw::functions::tasks {

struct LeaseClaim {
    bool held = false;                       // the caller holds the lease now
    std::string holder;                      // who holds it (empty: nobody known)
    std::optional<std::time_t> lastChecked;  // held: the second the previous leader checked last
};

class LeaseStore {
public:
    virtual ~LeaseStore() = default;
    // Takes the lease for `self` for `ttl` when nobody holds it. Throws when the
    // store cannot be reached.
    virtual LeaseClaim claim(const std::string& self, std::chrono::milliseconds ttl) = 0;
    // Records `lastChecked` and keeps the lease `ttl` longer, as one step that
    // happens only while `self` holds it; false when it does not (any more).
    // Throws when the store cannot be reached.
    virtual bool renew(const std::string& self, std::time_t lastChecked, std::chrono::milliseconds ttl) = 0;
    // Records `lastChecked` and gives the lease up, when `self` holds it.
    virtual void release(const std::string& self, std::time_t lastChecked) = 0;
};

// The lease as a session-level advisory lock on a connection of its own, opened
// from `definition` (DriverID PostgreSQL when it names none), and a row of the
// table kw_task_lease for the holder and the last second. A session that stays
// idle longer than the lease's time is ended by the server, which frees the lock.
std::unique_ptr<LeaseStore> makePostgresLease(std::u16string definition, std::filesystem::path root, std::string name);

// The lease as a Redis key that expires with it, taken and renewed by scripts
// that check the holder, and a second key for the last second. `address` is
// "host[:port]"; std::invalid_argument for one that is not.
std::unique_ptr<LeaseStore> makeRedisLease(const std::string& address, const std::string& password,
                                           std::chrono::milliseconds lease, const std::string& name);

}  // namespace kw::functions::tasks
