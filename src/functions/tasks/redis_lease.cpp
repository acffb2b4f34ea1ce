// The task lease in Redis: the key kwelbrix:task-lease:<name>:holder names the
// holder and expires with the lease; kwelbrix:task-lease:<name>:last keeps the last
// checked second, which outlives the lease for the next holder. Each step is one
// Lua script, so that taking, renewing and giving up the lease each happen as a
// whole on the server.
#include <algorithm>
#include <stdexcept>

#include "functions/tasks/task_lease.hpp"
#include "kw/redis/client.hpp"

namespace kw::functions::tasks {
namespace {

using kw::redis::Reply;
using kw::redis::Script;

// The lease's scripts, made on first use: their digests are SHA-1, and hashing
// at start-up would set up OpenSSL in every process, even one that never leases.
struct LeaseScripts {
    // KEYS: holder, last. ARGV: self, ttl ms. {held, holder, last}
    Script claim{R"(
local holder = redis.call('GET', KEYS[1])
if not holder then
  redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
  holder = ARGV[1]
elseif holder == ARGV[1] then
  redis.call('PEXPIRE', KEYS[1], ARGV[2])
end
if holder ~= ARGV[1] then return {0, holder, ''} end
return {1, holder, redis.call('GET', KEYS[2]) or ''}
)"};
    // KEYS: holder, last. ARGV: self, ttl ms, last second. 1 when renewed.
    Script renew{R"(
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return 0 end
redis.call('PEXPIRE', KEYS[1], ARGV[2])
redis.call('SET', KEYS[2], ARGV[3])
return 1
)"};
    // KEYS: holder, last. ARGV: self, last second.
    Script release{R"(
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[2], ARGV[2])
redis.call('DEL', KEYS[1])
return 1
)"};
};
const LeaseScripts& scripts() {
    static const LeaseScripts s;
    return s;
}

class RedisLease final : public LeaseStore {
public:
    RedisLease(kw::redis::Options options, const std::string& name)
        : client_(std::move(options)),
          holderKey_("kwelbrix:task-lease:" + name + ":holder"),
          lastKey_("kwelbrix:task-lease:" + name + ":last") {}

    LeaseClaim claim(const std::string& self, std::chrono::milliseconds ttl) override {
        std::string ms = std::to_string(ttl.count());
        Reply r = client_.eval(scripts().claim, {holderKey_, lastKey_}, {self, ms});
        LeaseClaim claim;
        if (r.type != Reply::Type::Array || r.items.size() < 3) return claim;
        claim.held = r.items[0].integer == 1;
        claim.holder = r.items[1].text;
        if (claim.held && !r.items[2].text.empty()) claim.lastChecked = std::stoll(r.items[2].text);
        return claim;
    }

    bool renew(const std::string& self, std::time_t lastChecked, std::chrono::milliseconds ttl) override {
        std::string ms = std::to_string(ttl.count()), last = std::to_string(lastChecked);
        return client_.eval(scripts().renew, {holderKey_, lastKey_}, {self, ms, last}).integer == 1;
    }

    void release(const std::string& self, std::time_t lastChecked) override {
        std::string last = std::to_string(lastChecked);
        client_.eval(scripts().release, {holderKey_, lastKey_}, {self, last});
    }

private:
    kw::redis::Client client_;
    std::string holderKey_;
    std::string lastKey_;
};

}  // namespace

std::unique_ptr<LeaseStore> makeRedisLease(const std::string& address, const std::string& password,
                                           std::chrono::milliseconds lease, const std::string& name) {
    kw::redis::Options options;
    options.address = kw::redis::parseAddress(address);
    options.password = password;
    // A call that hangs must not outlast the lease it is meant to keep.
    options.connectTimeout = std::min(options.connectTimeout, lease / 4);
    options.commandTimeout = std::min(options.commandTimeout, lease / 4);
    options.maxIdle = 1;
    return std::make_unique<RedisLease>(std::move(options), name);
}

}  // namespace kw::functions::tasks
