// The run scope: cancel, deadline, budget and held resources, on their own and as
// the engine uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::script {
namespace {

using kw::values::KwError;
using kw::values::TKwFunctionInfo;
using kw::values::TKwValue;
using kw::values::Value;

// A resource that records when it goes.
struct Marker : RunResource {
    Marker(std::vector<int>& log, int id) : log(log), id(id) {}
    ~Marker() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

TEST(RunScope, ResourcesGoLastFirstAndEarlyReleaseTakesOne) {
    std::vector<int> log;
    {
        RunScope run;
        run.hold(std::make_unique<Marker>(log, 1));
        Marker* two = run.hold(std::make_unique<Marker>(log, 2));
        run.hold(std::make_unique<Marker>(log, 3));
        run.release(two);
        EXPECT_EQ(log, (std::vector<int>{2}));
        run.release(two);  // no longer held: nothing happens
        EXPECT_EQ(run.heldCount(), 2u);
    }
    EXPECT_EQ(log, (std::vector<int>{2, 3, 1}));
}

TEST(RunScope, CancelRunsHooksOnceAndWakesSleepers) {
    RunScope run;
    int calls = 0;
    {
        RunScope::CancelHook gone = run.onCancel([&] { calls += 100; });
    }  // dropped before the cancel: never runs
    RunScope::CancelHook hook = run.onCancel([&] { ++calls; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        run.cancel();
        run.cancel();
    });
    EXPECT_FALSE(run.sleepFor(60'000));  // cut short, not slept out
    canceller.join();
    EXPECT_TRUE(run.cancelled());
    EXPECT_EQ(calls, 1);
    // A hook registered after the cancel runs at once.
    RunScope::CancelHook late = run.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    try {
        run.check();
        FAIL() << "a cancelled run passed its check";
    } catch (const KwError& e) {
        EXPECT_EQ(e.message(), kMsgCancelled);
    }
}

TEST(RunScope, DeadlineKeepsTheEarliestAndCutsSleeps) {
    RunScope run;
    EXPECT_TRUE(run.sleepFor(1));
    run.setDeadline(5'000'000'000'000);
    run.setDeadline(1);  // long past
    run.setDeadline(7'000'000'000'000);
    EXPECT_EQ(run.deadline(), 1);
    EXPECT_EQ(run.remainingMs(), 0);
    EXPECT_FALSE(run.sleepFor(60'000));
    EXPECT_FALSE(run.cancelled());
}

TEST(RunScope, ChargesPastTheBudgetAreRefusedWhole) {
    RunScope run;
    run.charge(uint64_t(1) << 40);  // no budget: anything goes
    run.credit(uint64_t(1) << 40);
    run.setMemoryBudget(1000);
    run.charge(600);
    try {
        run.charge(401);
        FAIL() << "the budget was passed";
    } catch (const KwError& e) {
        EXPECT_EQ(e.message(), kMsgMemoryBudget);
    }
    EXPECT_EQ(run.charged(), 600u);
    run.charge(400);
    EXPECT_THROW(run.charge(UINT64_MAX), KwError);  // no overflow past the budget
    run.credit(5000);
    EXPECT_EQ(run.charged(), 0u);
}

// A group whose Hold() keeps a marker in the run and whose Spin() blocks until the
// run is cancelled.
struct EngineFixture : ::testing::Test {
    EngineFixture() {
        group.Register(
            u"Hold", TKwNativeHandler{[](const void*, void* state, TKwCommandInfo& info, TKwFunctionInfo&, TKwValue&) {
                                          auto* log = static_cast<std::vector<int>*>(state);
                                          info.run->hold(std::make_unique<Marker>(*log, int(log->size()) + 1));
                                      },
                                      nullptr, &released});
        group.Register(u"Fail",
                       [](Sender, TKwFunctionInfo&, TKwValue&) { throw KwError("Exception", u"ES:Fail:boom"); });
        engine.FunctionGroup = &group;
        engine.UseHostLimits();
    }
    std::string run(std::string_view text, RunScope* scope = nullptr) {
        try {
            return kw::values::utf16ToUtf8(
                engine.ExecuteToText(nullptr, *engine.Compile(kw::values::utf8ToUtf16(text)), scope));
        } catch (const KwError& e) {
            return "ERROR: " + kw::values::utf16ToUtf8(e.message());
        }
    }
    std::vector<int> released;
    TKwFunctionGroup group;
    TKwScriptEngine engine;
};

TEST_F(EngineFixture, HeldResourcesAreReleasedWhenTheRunEndsEvenByAnError) {
    EXPECT_EQ(run("<? Hold() ?>ok"), "ok");
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(run("<? Hold(); Hold(); Fail() ?>"), "ERROR: ES:Fail:boom");
    EXPECT_EQ(released.size(), 3u);
    // With a run of the host's, the resources stay until the host ends the run.
    RunScope scope;
    EXPECT_EQ(run("<? Hold() ?>", &scope), "");
    EXPECT_EQ(released.size(), 3u);
    scope.releaseAll();
    EXPECT_EQ(released.size(), 4u);
}

TEST_F(EngineFixture, ACancelEndsAnEndlessRunWithTheCancelError) {
    engine.LiftLimits();
    RunScope scope;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        scope.cancel();
    });
    std::string out = run("<? WHILE TRUE DO $a := 1 ?>", &scope);
    canceller.join();
    EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
    EXPECT_NE(out.find(kw::values::utf16ToUtf8(kMsgCancelled)), std::string::npos) << out;
    // A run that was cancelled before it started does not run at all.
    EXPECT_NE(run("<? Hold() ?>", &scope).find("cancelled"), std::string::npos);
    EXPECT_TRUE(released.empty());
}

TEST_F(EngineFixture, TheEnginesTimeLimitBecomesTheRunsDeadline) {
    RunScope scope;
    EXPECT_EQ(run("x", &scope), "x");
    EXPECT_GT(scope.deadline(), 0);
    EXPECT_LE(scope.remainingMs(), int64_t(kHostMaxExecutionTime) * 1000);
}

}  // namespace
}  // namespace kw::script
