// The task lease stores against real servers (the test command's PostgreSQL,
// KW_TEST_PG): one holder at a time, the last checked second handed from one
// holder to the next, the lease free again when its holder's connection goes or
// when the holder stops renewing for longer than the lease's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "functions/tasks/task_lease.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using namespace std::chrono_literals;

class LeaseStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pg = std::getenv("KW_TEST_PG");
        if (!pg) GTEST_SKIP() << "KW_TEST_PG is not set (scripts/test.sh sets it)";
        definition_ = kw::values::utf8ToUtf16(pg);
        name_ = "lease-store-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::unique_ptr<LeaseStore> store() { return makePostgresLease(definition_, ".", name_); }

    // Claims until held (a closed session's lock is freed as the server notices).
    static LeaseClaim claimWithin(LeaseStore& store, const std::string& self, std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        LeaseClaim claim;
        do {
            claim = store.claim(self, 10s);
            if (!claim.held) std::this_thread::sleep_for(20ms);
        } while (!claim.held && std::chrono::steady_clock::now() < until);
        return claim;
    }

    std::u16string definition_;
    std::string name_;
};

TEST_F(LeaseStoreTest, OneHolderAtATimeAndTheLastSecondPassesOn) {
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

    // b dies without a word: its connection closes, and a takes over from b's last record.
    EXPECT_TRUE(b->renew("b", 1010, 10s));
    b.reset();
    LeaseClaim third = claimWithin(*a, "a", 2s);
    ASSERT_TRUE(third.held);
    EXPECT_EQ(third.lastChecked, std::optional<std::time_t>(1010));
}

TEST_F(LeaseStoreTest, AHolderThatStopsRenewingLosesTheLeaseAfterItsTime) {
    auto a = store(), b = store();
    ASSERT_TRUE(a->claim("a", 300ms).held);
    EXPECT_TRUE(a->renew("a", 42, 300ms));
    LeaseClaim taken = claimWithin(*b, "b", 3s);  // a is silent from here on
    ASSERT_TRUE(taken.held);
    EXPECT_EQ(taken.lastChecked, std::optional<std::time_t>(42));
    EXPECT_ANY_THROW(a->renew("a", 43, 300ms));  // its session was ended with its lock
    EXPECT_FALSE(a->claim("a", 300ms).held);
}

}  // namespace
}  // namespace kw::functions::tasks
