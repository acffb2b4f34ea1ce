/*
 * Checks the parsers for Linux process and system figures, and the helpers that turn such figures
 * into text. The parsers get fixed samples in the layout of the /proc files, so the results can be
 * worked out by hand. One test then reads the running machine, where just ranges can be asserted.
 * The remaining tests pin the exact wording of uptimes, percentages, numbers and dates, and the
 * rule for comparing tokens.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "kw/server/endpoints/linux_metrics.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/test_support/local_time.hpp"

using namespace kw::server;

namespace {

TEST(LinuxMetrics, ParsesProcessStat) {
    // A command name with blanks and a ")" must not shift the fields.
    const char* stat =
        "4242 (kw (test) x) S 1 4242 4242 0 -1 4194560 900 0 0 0 150 25 0 0 20 0 7 0 12345 "
        "104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    // The result is user plus system time, the 14th and 15th fields: 150 + 25 = 175. Fields have
    // to be counted from the last ")", because the name holds a closing bracket of its own.
    EXPECT_EQ(parseProcessCpuTicks(stat), 175u);
    EXPECT_EQ(parseProcessCpuTicks("garbage"), std::nullopt);
    // This line is well formed but ends before the time fields, which gives no figure rather than
    // a zero.
    EXPECT_EQ(parseProcessCpuTicks("1 (x) S 1 2"), std::nullopt);
}

TEST(LinuxMetrics, ParsesStatusAndMeminfo) {
    auto s = parseProcessStatus("Name:\tkw\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nThreads:\t17\n");
    EXPECT_EQ(s.threads, 17);
    // The kernel's kB is 1024 bytes. VmPeak stands before VmRSS in the sample, so taking the wrong
    // Vm line would show up as 9000.
    EXPECT_EQ(s.residentBytes, 2048 * 1024);
    auto m = parseMemInfo("MemTotal:       16000000 kB\nMemFree:  1 kB\nMemAvailable:    4000000 kB\n");
    EXPECT_EQ(m.totalBytes, 16000000LL * 1024);
    EXPECT_EQ(m.availableBytes, 4000000LL * 1024);
    // Load is the part that is not available: (16000000 - 4000000) / 16000000 = 75 %. MemFree
    // plays no part in it.
    EXPECT_DOUBLE_EQ(m.loadPercent(), 75.0);
    // A total of zero must give 0; an unguarded 0 / 0 would be NaN and fail this comparison.
    EXPECT_EQ(MemoryStatus{}.loadPercent(), 0.0);
}

TEST(LinuxMetrics, ParsesTheCpuLine) {
    auto t = parseSystemCpu("cpu  100 5 50 800 20 3 2 1 40 0\ncpu0 1 2 3 4\n");
    ASSERT_TRUE(t);
    // Idle (800) and I/O wait (20) are not busy time. Guest time (40) is left out of both sums
    // because Linux already counts it in user time, so busy is 161 and total is 981.
    EXPECT_EQ(t->busy, 100u + 5 + 50 + 3 + 2 + 1);
    EXPECT_EQ(t->total, t->busy + 800 + 20);
    // The line of a single core also begins with "cpu", but it is no substitute for the sum line.
    EXPECT_EQ(parseSystemCpu("cpu0 1 2 3 4\n"), std::nullopt);
    EXPECT_DOUBLE_EQ(cpuShare(25, 100), 25.0);
    // Two samples with no ticks between them give 0, and a share above the whole, such as 300 of
    // 100, is capped at 100.
    EXPECT_DOUBLE_EQ(cpuShare(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(cpuShare(300, 100), 100.0);
}

// The real files of this machine are readable and give sane figures.
TEST(LinuxMetrics, ReadsThisProcess) {
    // The sleeping thread keeps the process at two threads or more while the status is read; it is
    // joined only after that.
    std::thread spare([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    auto s = readProcessStatus();
    EXPECT_GE(s.threads, 2);
    EXPECT_GT(s.residentBytes, 0);
    spare.join();
    auto m = readMemoryStatus();
    EXPECT_GT(m.totalBytes, 0);
    EXPECT_LE(m.availableBytes, m.totalBytes);
    double own = measureProcessCpu(std::chrono::milliseconds(20));
    EXPECT_GE(own, 0.0);
    EXPECT_LE(own, 100.0);
    double all = measureSystemCpu(std::chrono::milliseconds(20));
    EXPECT_GE(all, 0.0);
    EXPECT_LE(all, 100.0);
}

TEST(ServiceTexts, Uptime) {
    struct Row {
        std::int64_t seconds;
        const char* want;
    };
    // Leading units that are zero are dropped, but every unit below the first one shown stays, so
    // 3600 keeps its zero minutes and seconds. 90061 is 86400 + 3600 + 60 + 1. A negative time
    // reads as zero.
    const Row rows[] = {
        {0, "0 Seconds"},
        {30, "30 Seconds"},
        {60, "1 Minutes 0 Seconds"},
        {3600, "1 Hours 0 Minutes 0 Seconds"},
        {90061, "1 Day 1 Hours 1 Minutes 1 Seconds"},
        {86400LL * 1234 + 59, "1,234 Day 0 Hours 0 Minutes 59 Seconds"},
        {-5, "0 Seconds"},
    };
    for (const Row& r : rows) EXPECT_EQ(uptimeText(r.seconds), r.want) << r.seconds;
}

TEST(ServiceTexts, UptimeCountsCalendarDays) {
    // Days are the local dates passed since the start date; hours, minutes and
    // seconds are whole quantities of the time since start.
    auto local = [](int day, int hour, int minute, int second) {
        return kw::test_support::localAt(2026, 1, day, hour, minute, second);
    };
    struct Row {
        int startDay, startHour, startMinute, nowDay, nowHour, nowMinute, nowSecond;
        const char* want;
    };
    // From 23:59:00 to 00:00:30 only 90 seconds pass, yet the date changes once, hence "1 Day 1
    // Minutes 30 Seconds" without hours. In the last row 720 hours have passed, so the hours are
    // shown although 720 leaves 0 after full days.
    const Row rows[] = {
        {5, 10, 0, 5, 10, 0, 30, "30 Seconds"},
        {5, 10, 0, 5, 10, 0, 0, "0 Seconds"},
        {5, 23, 59, 6, 0, 0, 30, "1 Day 1 Minutes 30 Seconds"},
        {5, 10, 0, 6, 9, 0, 0, "1 Day 23 Hours 0 Minutes 0 Seconds"},
        {5, 10, 0, 6, 11, 1, 1, "1 Day 1 Hours 1 Minutes 1 Seconds"},
        {1, 0, 0, 31, 0, 0, 59, "30 Day 0 Hours 0 Minutes 59 Seconds"},
    };
    for (const Row& r : rows) {
        auto start = local(r.startDay, r.startHour, r.startMinute, 0);
        auto now = local(r.nowDay, r.nowHour, r.nowMinute, r.nowSecond);
        EXPECT_EQ(uptimeText(start, now), r.want) << r.startDay << " " << r.startHour << ":" << r.startMinute;
    }
}

TEST(ServiceTexts, PercentAndGrouping) {
    EXPECT_EQ(percentText(0), "0 %");
    // A half rounds up here; rounding to the even neighbour would give 12.
    EXPECT_EQ(percentText(12.5), "13 %");
    EXPECT_EQ(percentText(99.4), "99 %");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1,000");
    EXPECT_EQ(groupedNumber(1234567), "1,234,567");
}

TEST(ServiceTexts, TokenMatches) {
    struct Row {
        std::u16string given, configured;
        bool want;
    };
    // An empty configured token matches nothing, not even an empty given one, so leaving it unset
    // does not open access. Case and length count too.
    const Row rows[] = {
        {u"s3cret", u"s3cret", true},
        {u"s3cret", u"s3creT", false},
        {u"s3cre", u"s3cret", false},
        {u"s3cret!", u"s3cret", false},
        {u"", u"", false},
        {u" ", u" ", false},  // a blank token never matches
        {u"", u"s3cret", false},
        {u"s3cret", u"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(tokenMatches(r.given, r.configured), r.want);
}

TEST(ServiceTexts, DatesAreLocalAndPadded) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    // With -1, mktime works out itself whether summer time applies. The same local zone is used in
    // both directions, so the expected texts hold in other zones too.
    t.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    EXPECT_EQ(dateFolderName(when), "20260307");
    EXPECT_EQ(localTimestamp(when), "2026-03-07 09:05:03");
}

}  // namespace
