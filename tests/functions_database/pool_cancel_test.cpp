// Pooled connections and interrupted statements on SQLite: one connection serves
// a series of calls, no call sees another's transaction, Pooled=False connects per
// call, and a statement stops at the run's cancel or deadline with its connection
// released.
#include <chrono>
#include <thread>

#include "database_test_support.hpp"
#include "functions/database/pool_sweeper.hpp"

namespace kw::functions::database::testing {
namespace {

// Counts for ever; only an interrupt ends it.
constexpr const char* kEndless = "with recursive c(x) as (select 1 union all select x+1 from c) select count(*) from c";

class PoolAndCancel : public DatabaseTest {};

TEST_F(PoolAndCancel, CallsShareOneConnectionAndNeverItsTransaction) {
    sqlite("db");
    ASSERT_EQ(run("<?DBExec('db','create table t(a)')?>"), "T");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(run("<?DBExec('db','insert into t values(1)')?>"), "T");
    EXPECT_EQ(state_.pools.openCount(), 1u);
    // A transaction left open by one call is rolled back when its connection returns.
    ASSERT_EQ(run("<?DBExec('db','begin; insert into t values(2)')?>"), "T");
    EXPECT_EQ(run("<?DBQueryToJSOND('db','select count(*) as n, sum(a=2) as twos from t')?>"),
              "[{\"n\":\"20\",\"twos\":\"0\"}]");
    EXPECT_EQ(state_.pools.openCount(), 1u);

    sqlite("once", ";Pooled=False");
    EXPECT_EQ(run("<?DBExec('once','select 1')?>"), "T");
    EXPECT_EQ(state_.pools.openCount(), 1u);  // only db's

    // Concurrent calls open at most one connection each and give them all back.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(run("<?DBQuery('db','select count(*) from t')?>").rfind("(", 0), 0u);
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(state_.pools.openCount(), 6u);
    EXPECT_GE(state_.pools.openCount(), 1u);
}

TEST_F(PoolAndCancel, TheDeadlineInterruptsARunningStatement) {
    sqlite("db");
    auto started = std::chrono::steady_clock::now();
    std::string out = run(std::string("<?DBQuery('db','") + kEndless + "')?>", nullptr, 1);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(out.find("Script Execution Time Limit exceeded."), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(state_.pools.openCount(), 0u);  // the interrupted connection is closed, not pooled
}

TEST_F(PoolAndCancel, ACancelInterruptsARunningStatementAndReleasesIt) {
    sqlite("db");
    kw::script::RunScope scope;
    std::thread canceller([&scope] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scope.cancel();
    });
    std::string out = run(std::string("<?DBQueryToTxt('db','") + kEndless + "')?>", &scope);
    canceller.join();
    EXPECT_NE(out.find("Script Execution cancelled."), std::string::npos) << out;
    EXPECT_EQ(scope.heldCount(), 0u);
    EXPECT_EQ(state_.pools.openCount(), 0u);
    // The pool serves the next run as if nothing happened.
    EXPECT_EQ(run("<?DBQueryToJSOND('db','select 1 as one')?>"), "[{\"one\":\"1\"}]");
}

}  // namespace
}  // namespace kw::functions::database::testing

namespace kw::functions::database::testing {
namespace {

TEST_F(PoolAndCancel, TheSweeperClosesIdleConnectionsWithoutFurtherCalls) {
    PoolSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(200);
    state_.pools.configure(settings);
    PoolSweeper sweeper(state_.pools, PoolSweeper::intervalFor(settings.idleTimeout));
    sqlite("db");
    ASSERT_EQ(run("<?DBExec('db','select 1')?>"), "T");
    ASSERT_EQ(state_.pools.openCount(), 1u);
    for (int i = 0; i < 40 && state_.pools.openCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(state_.pools.openCount(), 0u);
}

}  // namespace
}  // namespace kw::functions::database::testing
