#include <gtest/gtest.h>

#include "functions/tasks/task_schedule.hpp"
#include "task_fixture.hpp"

namespace kw::functions::testing {
namespace {

using tasks::kCatchUpWindow;
using tasks::ScheduleCursor;
using tasks::scheduledBetween;

TEST(TaskSchedule, WhichSecondsEachModeRunsAt) {
    const std::time_t t = localTime(2026, 12, 16, 2, 30, 0);
    struct Case {
        int mode;
        const char16_t* time;
        std::time_t after, upTo;
        bool runs;
    };
    const Case cases[] = {
        {4, u"023000", t - 1, t, true},
        {4, u"023000", t, t + 1, false},              // the second itself was checked before
        {9, u"023000", t - 1, t, true},               // any other mode is daily
        {4, u"023000", t - 86400 + 1, t - 1, false},  // a day minus the second
        {4, u"023000", t + 1, t + 86400, true},       // the next day
        {4, u"23000", t - 1, t, false},               // wrong length
        {4, u"02300x", t - 1, t, false},
        {4, u"250000", t - 86400, t + 86400, false},  // no such time
        {3, u"16023000", t - 1, t, true},
        {3, u"31023000", localTime(2026, 4, 1, 0, 0, 0), localTime(2026, 5, 1, 0, 0, 0), false},  // 31 April
        {3, u"31023000", localTime(2026, 4, 1, 0, 0, 0), localTime(2026, 6, 1, 0, 0, 0), true},   // 31 May
        {2, u"1216023000", t - 1, t, true},
        {2, u"1216023000", t + 1, localTime(2027, 12, 16, 2, 29, 59), false},
        {2, u"0229000000", localTime(2026, 1, 1, 0, 0, 0), localTime(2027, 12, 31, 0, 0, 0), false},
        {2, u"0229000000", localTime(2026, 1, 1, 0, 0, 0), localTime(2028, 3, 1, 0, 0, 0), true},
        {1, u"20261216023000", t - 1, t, true},
        {1, u"20261216023000", t, t + 10 * 86400, false},  // once only
        {1, u"20251216023000", t - 1, t + 86400, false},   // in the past
        {1, u"2026121602300", t - 1, t, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scheduledBetween(c.mode, c.time, c.after, c.upTo), c.runs)
            << "mode " << c.mode << " " << kw::values::utf16ToUtf8(c.time) << " (" << c.after - t << ", " << c.upTo - t
            << "]";
}

TEST(TaskSchedule, RoundsCatchUpLateTicksAndGapsButNeverRunASecondTwice) {
    const std::time_t t = localTime(2026, 12, 16, 2, 30, 0);
    ScheduleCursor cursor(4, u"023000", t - 5);
    EXPECT_FALSE(cursor.advance(t - 2).run);
    // A late round that stepped over 02:30:00 still runs it.
    auto late = cursor.advance(t + 1);
    EXPECT_TRUE(late.run);
    EXPECT_EQ(late.gap, 0);
    // The clock set back over the second: nothing runs again for it.
    auto back = cursor.advance(t - 30);
    EXPECT_FALSE(back.run);
    EXPECT_EQ(back.back, 31);
    EXPECT_FALSE(cursor.advance(t).run);
    EXPECT_FALSE(cursor.advance(t + 2).run);
    // A jump over two days runs the missed schedule once and reports the gap.
    auto jump = cursor.advance(t + 2 * 86400 + 60);
    EXPECT_TRUE(jump.run);
    EXPECT_GT(jump.gap, kCatchUpWindow);
    EXPECT_FALSE(cursor.advance(t + 2 * 86400 + 61).run);
    // Seconds skipped after a pause are not run.
    cursor.skipTo(t + 3 * 86400 + 10);
    EXPECT_FALSE(cursor.advance(t + 3 * 86400 + 11).run);
}

}  // namespace
}  // namespace kw::functions::testing
