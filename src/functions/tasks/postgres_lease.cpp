// The task lease in PostgreSQL: pg_try_advisory_lock on a connection of the
// lease's own (the lock lasts as long as that session), and one row per lease
// name in kw_task_lease with the holder and the last checked second.
#include <cstdint>

#include "functions/tasks/task_lease.hpp"
#include "kw/functions/database/own_connection.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using kw::functions::database::OwnConnection;

// The lock's 64-bit key: FNV-1a of the lease name.
std::string lockKey(const std::string& name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : "kwelbrix task lease " + name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return std::to_string(static_cast<int64_t>(h));
}

std::optional<std::time_t> secondOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return static_cast<std::time_t>(std::stoll(*text));
}

class PostgresLease final : public LeaseStore {
    // Runs a step on the connection; a failure drops the connection (and with it
    // the lock, if held) and passes on.
    template <class Step>
    auto guarded(Step step) {
        try {
            return step();
        } catch (...) {
            connection_.reset();  // the lock, if held, went with the session
            locked_ = false;
            throw;
        }
    }

public:
    PostgresLease(std::u16string definition, std::filesystem::path root, std::string name)
        : definition_(std::move(definition)), root_(std::move(root)), name_(std::move(name)), key_(lockKey(name_)) {
        std::u16string folded = definition_;
        for (auto& c : folded)
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        if (folded.find(u"driverid") == std::u16string::npos) definition_ = u"DriverID=PostgreSQL;" + definition_;
    }

    LeaseClaim claim(const std::string& self, std::chrono::milliseconds ttl) override {
        return guarded([&] {
            OwnConnection& c = connection(ttl);
            if (!locked_) {
                auto row = c.firstRow(u"SELECT pg_try_advisory_lock(CAST(:p1 AS bigint))", {key_});
                locked_ = !row.empty() && row[0] == "t";
            }
            if (!locked_) return LeaseClaim{false, holder(c), std::nullopt};
            // Only the holder of the lock gets here, so no two instances make the table at once.
            c.execute(
                u"CREATE TABLE IF NOT EXISTS kw_task_lease (name text PRIMARY KEY, holder text NOT NULL, "
                u"last_second bigint, renewed_at timestamptz NOT NULL DEFAULT now())");
            auto row = c.firstRow(u"SELECT last_second FROM kw_task_lease WHERE name = :p1", {name_});
            c.execute(
                u"INSERT INTO kw_task_lease (name, holder) VALUES (:p1, :p2) ON CONFLICT (name) DO UPDATE "
                u"SET holder = excluded.holder, renewed_at = now()",
                {name_, self});
            return LeaseClaim{true, self, row.empty() ? std::nullopt : secondOf(row[0])};
        });
    }

    bool renew(const std::string& self, std::time_t lastChecked, std::chrono::milliseconds) override {
        if (!connection_ || !locked_) return false;
        // The statement runs on the session that holds the lock: when it succeeds,
        // the lock is still held.
        guarded([&] { record(self, lastChecked); });
        return true;
    }

    void release(const std::string& self, std::time_t lastChecked) override {
        if (!connection_ || !locked_) return;
        guarded([&] {
            record(self, lastChecked);
            connection_->firstRow(u"SELECT pg_advisory_unlock(CAST(:p1 AS bigint))", {key_});
        });
        connection_.reset();
        locked_ = false;
    }

private:
    OwnConnection& connection(std::chrono::milliseconds ttl) {
        if (!connection_) {
            auto opened = std::make_unique<OwnConnection>(definition_, root_);
            if (!kw::values::asciiIEquals(opened->driverId(), u"PostgreSQL"))
                throw std::runtime_error("[Task] LeaderDatabase names DriverID " +
                                         kw::values::utf16ToUtf8(opened->driverId()) + "; the lease needs PostgreSQL");
            connection_ = std::move(opened);
            // A holder that stops renewing (hung, cut off) loses its session, and
            // with it the lock, once the lease's time has passed. A server before
            // PostgreSQL 14 does not know the setting: there the lock lasts until
            // the holder's connection closes.
            try {
                connection_->execute(
                    kw::values::utf8ToUtf16("SET idle_session_timeout = " + std::to_string(ttl.count())));
            } catch (const std::runtime_error&) {
            }
        }
        return *connection_;
    }

    void record(const std::string& self, std::time_t lastChecked) {
        connection_->execute(
            u"UPDATE kw_task_lease SET last_second = CAST(:p2 AS bigint), holder = :p3, renewed_at = now() "
            u"WHERE name = :p1",
            {name_, std::to_string(lastChecked), self});
    }

    std::string holder(OwnConnection& c) {
        auto exists = c.firstRow(u"SELECT to_regclass('kw_task_lease') IS NOT NULL");
        if (exists.empty() || exists[0] != "t") return {};
        auto row = c.firstRow(u"SELECT holder FROM kw_task_lease WHERE name = :p1", {name_});
        return row.empty() || !row[0] ? std::string() : *row[0];
    }

    std::u16string definition_;
    std::filesystem::path root_;
    std::string name_;
    std::string key_;
    std::unique_ptr<OwnConnection> connection_;
    bool locked_ = false;
};

}  // namespace

std::unique_ptr<LeaseStore> makePostgresLease(std::u16string definition, std::filesystem::path root, std::string name) {
    return std::make_unique<PostgresLease>(std::move(definition), std::move(root), std::move(name));
}

}  // namespace kw::functions::tasks
