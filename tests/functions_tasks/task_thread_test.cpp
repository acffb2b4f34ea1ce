/*
 * Checks when task threads run their scripts, when they hold back and how a stop ends them. Three
 * sources of time are used: a clock handed in through TaskTiming, the fixture's clock moved by
 * setNow(), and real time for interval tasks. What must happen is awaited with eventually(); what
 * must not happen is checked after a fixed sleep that gives the thread time to do it wrongly. Job
 * counts the runs, Error the failed ones, and the task log holds the texts they ended with.
 */
#include <gtest/gtest.h>

#include "functions/tasks/task_thread.hpp"
#include "task_fixture.hpp"

namespace kw::functions::testing {
namespace {

using namespace std::chrono_literals;

TEST(TaskCounters, StopAt999) {
    std::atomic<int32_t> job{0};
    // 1200 calls go well past the cap, so a counter that wrapped or kept counting would show.
    for (int i = 0; i < 1200; ++i) tasks::countUp(job);
    EXPECT_EQ(job.load(), 999);
}

// Tasks of an instance among several: standby holds an interval task until this
// instance leads; a daily task looks at no clock of its own and runs once per
// trigger, also at the very second it names.
TEST(LedTasks, StandbyHoldsTheLoopAndATriggerRunsOnce) {
    kw::script::TKwFunctionGroup group;
    TaskTiming timing;
    timing.round = 10ms;
    tasks::hSTask interval({0, u"0", u"Every", u""}, u"every.task", group, timing, true);
    interval.setStandby(true);
    interval.start();
    // 100 ms is about ten rounds of 10 ms, enough for an interval of 0 to run many times if
    // standby did not hold it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(interval.Job.load(), 0);
    // Standby is a state of its own and is not reported as a pause.
    EXPECT_FALSE(interval.suspended());
    interval.setStandby(false);
    EXPECT_TRUE(eventually([&] { return interval.Job.load() > 0; }));
    interval.end();

    const std::time_t at = std::time(nullptr);
    // Atomic because the task's thread may read it while the test changes it. The lambda holds a
    // reference, so the variable is declared before the task and outlives it.
    std::atomic<std::time_t> clock{at - 1};
    timing.clock = [&clock] { return std::chrono::system_clock::from_time_t(clock.load()); };
    // Six digits and the terminator need 7 bytes.
    char hhnnss[8];
    std::tm local{};
    localtime_r(&at, &local);
    std::strftime(hhnnss, sizeof hhnnss, "%H%M%S", &local);
    tasks::hSTask daily({4, kw::values::utf8ToUtf16(hhnnss), u"Daily", u""}, u"daily.task", group, timing, true);
    daily.start();
    std::this_thread::sleep_for(30ms);
    clock = at + 1;  // its second passes on its clock: it would run if it looked
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(daily.Job.load(), 0);
    daily.trigger();
    EXPECT_TRUE(eventually([&] { return daily.Job.load() == 1 && daily.Idle.load(); }));
    // Some further rounds in which a trigger that was not used up would start a second run.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(daily.Job.load(), 1);
    daily.trigger();
    EXPECT_TRUE(eventually([&] { return daily.Job.load() == 2; }));
}

using TaskThreads = TaskFixture;

TEST_F(TaskThreads, DailyTaskOnTheTestClockLateTickJumpsAndClockSetBack) {
    const std::time_t t = localTime(2026, 12, 16, 2, 30, 0);
    // The clock is set before loading, so the thread's first look is at 02:29:57, ahead of the
    // schedule.
    setNow(t - 3);
    writeTask("nightly.task", R"({"Mode":4,"Time":"023000","Title":"Nightly"})", "<? Exit('ran') ?>");
    control_->loadTaskFolder();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(field(1, "Job"), 0);
    // A late tick: the clock reads 02:30:02 when the loop next looks.
    setNow(t + 2);
    ASSERT_TRUE(eventually([&] { return field(1, "Job") == 1; }));
    // Set back over 02:30:00 and forward again: it does not run twice.
    setNow(t - 10);
    // Long enough for the loop to see 02:29:50; without this pause it might notice only the later
    // jump to 02:30:05.
    std::this_thread::sleep_for(50ms);
    setNow(t + 5);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(field(1, "Job"), 1);
    // Jump forward by two days: the missed schedule runs once, the gap is logged.
    setNow(t + 2 * 86400 + 100);
    // The clock now reads 02:31:40 two days later. The schedules of the 17th and the 18th have
    // both passed, yet Job rises only from 1 to 2.
    ASSERT_TRUE(eventually([&] { return field(1, "Job") == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(field(1, "Job"), 2);
    std::string log = taskLog();
    EXPECT_NE(log.find("Nightly|ran"), std::string::npos) << log;
    EXPECT_NE(log.find("Nightly|the clock moved on"), std::string::npos) << log;
    // The gap is logged as a notice and does not count as an error.
    EXPECT_EQ(field(1, "Error"), 0);
}

TEST_F(TaskThreads, OnceModeRunsAtItsSecondAndAPastDateNever) {
    const std::time_t t = localTime(2026, 12, 16, 2, 30, 0);
    setNow(t - 1);
    writeTask("a.task", R"({"Mode":1,"Time":"20261216023000"})", "<? '' ?>");
    writeTask("b.task", R"({"Mode":1,"Time":"20201216023000"})", "<? '' ?>");
    control_->loadTaskFolder();
    std::string names = listing();
    int once = names.find("a.task") < names.find("b.task") ? 2 : 1;  // the listing runs from the last number
    setNow(t + 1);
    ASSERT_TRUE(eventually([&] { return field(once, "Job") == 1; }));
    setNow(t + 86400);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(field(once, "Job"), 1);
    // With two tasks numbered 1 and 2, 3 - once is the other one: the date in 2020 was already
    // past at loading.
    EXPECT_EQ(field(3 - once, "Job"), 0);
}

TEST_F(TaskThreads, IntervalTaskOnRealTimeWithPauseAndOutcomes) {
    writeTask("beat.task", R"({"Mode":0,"Time":"1","Title":"Beat"})", "<? Exit('beat ' + 1) ?>");
    writeTask("fail.task", R"({"Mode":0,"Time":"1","Title":"Fail"})", "<? Error('broken') ?>");
    writeTask("quiet.task", R"({"Mode":0,"Time":"1","Title":"Quiet"})", "<? Exit() ?>");
    writeTask("syntax.task", R"({"Mode":0,"Time":"1","Title":"Syntax"})", "<? $a := ?>");
    writeTask("bad.task", R"({"Mode":0,"Time":"x1","Title":"BadTime"})", "<? 1 ?>");
    auto started = std::chrono::steady_clock::now();
    control_->loadTaskFolder();
    std::string text = listing();
    auto number = [&](const char* name) {
        // Searches backwards from the file name to the start of its entry. The opening text is 8
        // characters long, and stoi stops at the comma after the number.
        size_t at = text.rfind("{\"Task\":", text.find(name));
        return std::stoi(text.substr(at + 8));
    };
    int beat = number("beat.task"), fail = number("fail.task"), quiet = number("quiet.task");
    int syntax = number("syntax.task"), bad = number("bad.task");
    ASSERT_TRUE(eventually([&] { return field(beat, "Job") >= 1; }, 5s));
    // 900 ms instead of the full second leaves room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);  // the first run after one interval
    ASSERT_TRUE(eventually([&] { return field(syntax, "Job") >= 1 && field(fail, "Job") >= 1; }, 5s));
    // A Time that is no number ends the task before its first run, so Terminated is set while Job
    // stays 0.
    EXPECT_TRUE(eventually([&] { return flag(bad, "Terminated"); }));
    EXPECT_EQ(field(bad, "Job"), 0);

    ASSERT_EQ(run("<? TaskPause(" + std::to_string(beat) + ",true) ?>"), "T");
    EXPECT_TRUE(flag(beat, "Suspended"));
    // A pause does not cut off a run in progress, so the count is taken only once the task is
    // idle.
    ASSERT_TRUE(eventually([&] { return flag(beat, "Idle"); }));
    int jobs = field(beat, "Job");
    // Longer than the interval of one second, so a task that ignored the pause would have run
    // again.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(field(beat, "Job"), jobs);
    ASSERT_EQ(run("<? TaskPause(" + std::to_string(beat) + ",false) ?>"), "T");
    EXPECT_TRUE(eventually([&] { return field(beat, "Job") > jobs; }, 5s));

    EXPECT_EQ(field(beat, "Error"), 0);
    EXPECT_GE(field(fail, "Error"), 1);
    // A script that does not parse still counts as a run, and as a failed one.
    EXPECT_GE(field(syntax, "Error"), 1);
    EXPECT_EQ(field(quiet, "Error"), 0);
    std::string log = taskLog();
    EXPECT_NE(log.find("Beat|beat 1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Fail|{\"result\":\"error\",\"msg\":\"broken\"}"), std::string::npos) << log;
    EXPECT_NE(log.find("Syntax|{\"result\":\"error\",\"msg\":\""), std::string::npos) << log;
    EXPECT_EQ(log.find("EKwScript"), std::string::npos) << log;
    // Exit() without a text leaves no line in the log.
    EXPECT_EQ(log.find("Quiet|"), std::string::npos) << log;
    EXPECT_NE(log.find("BadTime|"), std::string::npos) << log;
}

TEST_F(TaskThreads, AStopCancelsARunStillGoingAfterTheGrace) {
    writeTask("long.task", R"({"Mode":0,"Time":"0","Title":"Long"})", "<? Sleep(600000) ?>");
    control_->loadTaskFolder();
    // The stop has to meet a script that is already inside its ten-minute Sleep, hence Job 1 and
    // not idle.
    ASSERT_TRUE(eventually([&] { return field(1, "Job") == 1 && !flag(1, "Idle"); }));
    auto began = std::chrono::steady_clock::now();
    control_->requestEndAll();
    module_->stop();
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 250ms);  // the grace first
    // Far below the ten minutes of the Sleep, so the run was cancelled and not waited for.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(listing(), "{\"TaskInfo\":[]}");
    EXPECT_NE(taskLog().find("Long|{\"result\":\"error\""), std::string::npos);
}

}  // namespace
}  // namespace kw::functions::testing
