// The task lease stores against real servers (the test command's PostgreSQL,
// KW_TEST_PG, and a redis-server of the test's own): one holder at a time, the
// last checked second handed from one holder to the next, the lease free again
// when its holder's connection goes (PostgreSQL) or when the holder stops
// renewing for longer than the lease's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "functions/tasks/task_lease.hpp"
#include "kw/test_support/redis_server.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using namespace std::chrono_literals;

enum class Store { postgres, redis };

class LeaseStoreTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override {
        name_ = "lease-store-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (GetParam() == Store::postgres) {
            const char* pg = std::getenv("KW_TEST_PG");
            if (!pg) GTEST_SKIP() << "KW_TEST_PG is not set (scripts/test.sh sets it)";
            definition_ = kw::values::utf8ToUtf16(pg);
        } else {
            redis_ = std::make_unique<kw::test_support::RedisServer>();
            ASSERT_TRUE(redis_->running());
        }
    }
    std::unique_ptr<LeaseStore> store() {
        if (GetParam() == Store::postgres) return makePostgresLease(definition_, ".", name_);
        return makeRedisLease(redis_->address(), "", 10s, name_);
    }

    // Claims until held (a closed session's lock is freed as the server notices).
    static LeaseClaim claimWithin(LeaseStore& store, const std::string& self, std::chrono::milliseconds ttl,
                                  std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        LeaseClaim claim;
        do {
            claim = store.claim(self, ttl);
            if (!claim.held) std::this_thread::sleep_for(20ms);
        } while (!claim.held && std::chrono::steady_clock::now() < until);
        return claim;
    }
    // A renewal that fails or throws (a PostgreSQL session the server ended).
    static bool renewed(LeaseStore& store, const std::string& self, std::time_t last, std::chrono::milliseconds ttl) {
        try {
            return store.renew(self, last, ttl);
        } catch (const std::exception&) {
            return false;
        }
    }

    std::u16string definition_;
    std::unique_ptr<kw::test_support::RedisServer> redis_;
    std::string name_;
};

TEST_P(LeaseStoreTest, OneHolderAtATimeAndTheLastSecondPassesOn) {
    auto a = store(), b = store();
    LeaseClaim first = a->claim("a", 10s);
    EXPECT_TRUE(first.held);
    EXPECT_FALSE(first.lastChecked);  // no leader before
    LeaseClaim refused = b->claim("b", 10s);
    EXPECT_FALSE(refused.held);
    EXPECT_EQ(refused.holder, "a");
    EXPECT_TRUE(a->renew("a", 1000, 10s));
    EXPECT_FALSE(b->renew("b", 2000, 10s));  // b holds nothing
    EXPECT_FALSE(b->claim("b", 10s).held);

    a->release("a", 1005);
    LeaseClaim second = b->claim("b", 10s);
    ASSERT_TRUE(second.held);
    EXPECT_EQ(second.lastChecked, std::optional<std::time_t>(1005));
    EXPECT_EQ(a->claim("a", 10s).holder, "b");
    EXPECT_TRUE(b->renew("b", 1010, 10s));
    if (GetParam() == Store::postgres) {
        // b dies without a word: its connection closes, and a takes over from b's last record.
        b.reset();
        LeaseClaim third = claimWithin(*a, "a", 10s, 2s);
        ASSERT_TRUE(third.held);
        EXPECT_EQ(third.lastChecked, std::optional<std::time_t>(1010));
    }
}

TEST_P(LeaseStoreTest, AHolderThatStopsRenewingLosesTheLeaseAfterItsTime) {
    auto a = store(), b = store();
    ASSERT_TRUE(a->claim("a", 300ms).held);
    EXPECT_TRUE(a->renew("a", 42, 300ms));
    auto silent = std::chrono::steady_clock::now();  // a says nothing from here on
    LeaseClaim taken = claimWithin(*b, "b", 300ms, 3s);
    ASSERT_TRUE(taken.held);
    EXPECT_GE(std::chrono::steady_clock::now() - silent, 300ms);
    EXPECT_EQ(taken.lastChecked, std::optional<std::time_t>(42));
    EXPECT_FALSE(renewed(*a, "a", 43, 300ms));  // what a last recorded stays
    EXPECT_FALSE(a->claim("a", 300ms).held);
    b->release("b", 44);
    EXPECT_EQ(a->claim("a", 300ms).lastChecked, std::optional<std::time_t>(44));
}

INSTANTIATE_TEST_SUITE_P(Stores, LeaseStoreTest, ::testing::Values(Store::postgres, Store::redis),
                         [](const auto& info) { return info.param == Store::postgres ? "PostgreSQL" : "Redis"; });

}  // namespace
}  // namespace kw::functions::tasks
