// Snowflake identifiers: layout, sequence, the wait after 4096 ids, the backwards
// tolerance (with a scripted clock) and uniqueness across threads (real clock).
#include "functions/crypto/snowflake_id.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "functions/crypto/crypto_error.hpp"

namespace kw::functions::crypto {
namespace {

// A base reading one million milliseconds after the epoch, so the time part of an id made at kT is
// 1000000, and small steps back still stay after the epoch.
constexpr int64_t kT = TSnowflakeIdWorker::FEpoch + 1000000;

// Answers the queued readings in turn, then keeps answering the last one.
class ScriptedClock : public SnowflakeClock {
public:
    // The list must hold at least one reading, because nowMilliseconds reads the front without
    // checking for an empty queue.
    explicit ScriptedClock(std::deque<int64_t> readings) : readings_(std::move(readings)) {}
    int64_t nowMilliseconds() override {
        // Counts every reading, which lets tests prove how often the worker looked at the clock.
        ++calls;
        // The last reading is never removed, so a worker that keeps polling always gets an answer.
        if (readings_.size() > 1) {
            const int64_t value = readings_.front();
            readings_.pop_front();
            return value;
        }
        return readings_.front();
    }
    int calls = 0;

private:
    std::deque<int64_t> readings_;
};

// Turns the outcome into text, so that an id given out where a refusal was expected shows up as
// "(no error)" in the comparison.
std::string errorOf(TSnowflakeIdWorker& worker) {
    try {
        worker.NextId(0, 0);
    } catch (const CryptoError& e) {
        return e.what();
    }
    return "(no error)";
}

// From the lowest bit up, an id holds 12 bits of sequence, 5 of worker, 5 of datacenter, and then
// the milliseconds since FEpoch.
TEST(Snowflake, BitLayout) {
    ScriptedClock clock({kT});
    TSnowflakeIdWorker worker(&clock);
    const int64_t id = worker.NextId(3, 5);
    EXPECT_GT(id, 0);
    EXPECT_EQ(id >> 22, kT - TSnowflakeIdWorker::FEpoch);
    EXPECT_EQ((id >> 17) & 31, 3);
    EXPECT_EQ((id >> 12) & 31, 5);
    EXPECT_EQ(id & 4095, 0);
    // The clock still answers kT, so this is the second id of the same millisecond and carries
    // sequence 1 although its numbers differ: the sequence belongs to the worker object, not to a
    // pair of numbers. The low 22 bits are 4063232 + 126976 + 1 = 4190209.
    EXPECT_EQ(worker.NextId(31, 31) & ((int64_t{1} << 22) - 1), (int64_t{31} << 17) | (int64_t{31} << 12) | 1);
}

// Three calls at kT count 0, 1, 2; the first call that sees kT + 1 starts again at 0.
TEST(Snowflake, SequenceWithinAndAcrossMilliseconds) {
    ScriptedClock clock({kT, kT, kT, kT + 1, kT + 1});
    TSnowflakeIdWorker worker(&clock);
    std::vector<int64_t> sequences;
    for (int i = 0; i < 5; ++i) sequences.push_back(worker.NextId(1, 2) & 4095);
    EXPECT_EQ(sequences, (std::vector<int64_t>{0, 1, 2, 0, 1}));
}

TEST(Snowflake, After4096IdsItWaitsForTheNextMillisecond) {
    std::deque<int64_t> readings(4096 + 3, kT);  // the 4097th call and two re-reads see kT
    readings.push_back(kT + 1);
    ScriptedClock clock(readings);
    TSnowflakeIdWorker worker(&clock);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(worker.NextId(0, 0) & 4095, i);
    const int64_t next = worker.NextId(0, 0);
    EXPECT_EQ(next >> 22, kT + 1 - TSnowflakeIdWorker::FEpoch);
    EXPECT_EQ(next & 4095, 0);
    // One reading for each of the 4096 ids, then four for the next call: its first look, two
    // re-reads at kT, and the one that finds kT + 1.
    EXPECT_EQ(clock.calls, 4096 + 4);
}

// A step back of at most 5 ms is waited out and the clock read once more; a larger one is refused
// at once. The three blocks cover recovery, a clock still behind after the wait, and the step of
// 6.
TEST(Snowflake, SmallBackwardsStepIsWaitedOutOrRefused) {
    {
        ScriptedClock clock({kT, kT - 3, kT});  // recovers after the short sleep
        TSnowflakeIdWorker worker(&clock);
        worker.NextId(0, 0);
        const int64_t id = worker.NextId(0, 0);
        EXPECT_EQ(id >> 22, kT - TSnowflakeIdWorker::FEpoch);
        // The clock is back at the millisecond of the first id, so the sequence continues with 1;
        // starting at 0 would repeat that id.
        EXPECT_EQ(id & 4095, 1);
    }
    {
        // A step of 5 is still waited for. The second reading is 4 behind, and the message names
        // that remainder, not the original 5.
        ScriptedClock clock({kT, kT - 5, kT - 4});
        TSnowflakeIdWorker worker(&clock);
        worker.NextId(0, 0);
        EXPECT_EQ(errorOf(worker), "Clock moved backwards. Refusing to generate id for 4 milliseconds");
    }
    {
        ScriptedClock clock({kT, kT - 6});
        TSnowflakeIdWorker worker(&clock);
        worker.NextId(0, 0);
        EXPECT_EQ(errorOf(worker), "Clock moved backwards. Refusing to generate id for 6 milliseconds");
        EXPECT_EQ(clock.calls, 2);  // no second reading for a step beyond 5 ms
    }
}

TEST(Snowflake, RealClockIdsIncreaseAndCarryTheLocalTime) {
    TSnowflakeIdWorker& worker = TSnowflakeIdWorker::Instance();
    std::vector<int64_t> ids;
    // More ids than the 4096 one millisecond can hold. Sorted order together with the unique count
    // means that they strictly increase.
    for (int i = 0; i < 5000; ++i) ids.push_back(worker.NextId(0, 0));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The expected time is the local wall clock counted as if it were UTC; at UTC+8, for example,
    // it is 28800 seconds ahead of the Unix time.
    const auto localAsUtc = (static_cast<int64_t>(now) + local.tm_gmtoff) * 1000;
    // std::time drops the fraction of a second, so the tolerance is 2000 ms.
    EXPECT_NEAR(static_cast<double>((ids.back() >> 22) + TSnowflakeIdWorker::FEpoch), static_cast<double>(localAsUtc),
                2000.0);
}

TEST(Snowflake, ThreadsGetDistinctIdsWithTheirOwnNumbers) {
    constexpr int kThreads = 4, kEach = 5000;
    // The outer vector has its full size before any thread starts, and each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads are starting.
        threads.emplace_back([t, &ids] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(TSnowflakeIdWorker::Instance().NextId(t, t + 10));
        });
    }
    // All threads must be finished before their vectors are read.
    for (auto& thread : threads) thread.join();
    std::set<int64_t> all;
    for (int t = 0; t < kThreads; ++t) {
        for (const int64_t id : ids[t]) {
            EXPECT_EQ((id >> 17) & 31, t);
            EXPECT_EQ((id >> 12) & 31, t + 10);
            all.insert(id & ~(int64_t{1023} << 12));  // without the numbers: time and sequence alone are unique
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kw::functions::crypto
