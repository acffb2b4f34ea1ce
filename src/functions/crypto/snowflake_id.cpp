/*
 * Builds 64-bit identifiers from a millisecond time, two numbers given by the caller and a
 * sequence within the millisecond. NextId runs wholly under a spin lock, because the last time and
 * the sequence must be read and changed together for two threads to get different identifiers. The
 * time comes from the clock passed to the constructor or, for null, from one clock shared by all
 * such generators in the process.
 */
#include "functions/crypto/snowflake_id.hpp"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "functions/crypto/crypto_error.hpp"

namespace kw::functions::crypto {

class TSnowflakeIdWorker::MonotonicLocalClock final : public SnowflakeClock {
public:
    MonotonicLocalClock() : FStartTimeStamp(std::chrono::steady_clock::now()) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        const auto utcMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // tm_gmtoff is in seconds: at UTC+8 it is 28800, which adds 28,800,000 ms.
        FUnixTimestamp = utcMilliseconds + static_cast<int64_t>(local.tm_gmtoff) * 1000;
    }

    int64_t nowMilliseconds() override {
        const auto elapsed = std::chrono::steady_clock::now() - FStartTimeStamp;
        return FUnixTimestamp + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    }

private:
    std::chrono::steady_clock::time_point FStartTimeStamp;
    int64_t FUnixTimestamp;  // local wall clock at creation, read as UTC, in ms
};

namespace {

// Holds the generator's spin lock for one scope.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
        // Waiting threads only read the flag until it looks free, then try to take it again.
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    // Runs on a throw as well, so a refused identifier does not leave the generator locked.
    ~SpinGuard() { flag_.clear(std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic_flag& flag_;
};

[[noreturn]] void throwBackwards(int64_t difference) {
    throw CryptoError("Clock moved backwards. Refusing to generate id for " + std::to_string(difference) +
                      " milliseconds");
}

}  // namespace

TSnowflakeIdWorker::TSnowflakeIdWorker(SnowflakeClock* clock) : clock_(clock) {
    if (clock_ == nullptr) {
        static MonotonicLocalClock processClock;  // started by the first generator
        clock_ = &processClock;
    }
}

TSnowflakeIdWorker& TSnowflakeIdWorker::Instance() {
    static TSnowflakeIdWorker instance;  // thread-safe creation on first use
    return instance;
}

int64_t TSnowflakeIdWorker::currentMilliseconds() { return clock_->nowMilliseconds(); }

int64_t TSnowflakeIdWorker::NextId(int64_t datacenterId, int64_t workerId) {
    SpinGuard guard(lock_);
    int64_t t = currentMilliseconds();
    if (t < FLastTimeStamp) {
        const int64_t difference = FLastTimeStamp - t;
        if (difference > kMaxBackwardsMilliseconds) throwBackwards(difference);
        std::this_thread::sleep_for(std::chrono::milliseconds(difference / 2));
        t = currentMilliseconds();
        if (t < FLastTimeStamp) throwBackwards(FLastTimeStamp - t);
    }
    if (t == FLastTimeStamp) {
        // The mask wraps 4095 + 1 to 0, which means this millisecond is used up; the loop then
        // waits for a later one, where sequence 0 is free again.
        FSequence = (FSequence + 1) & 4095;
        if (FSequence == 0) {
            while (t <= FLastTimeStamp) t = currentMilliseconds();
        }
    } else {
        FSequence = 0;
    }
    // Stored only now, so a throw above leaves the last time and sequence unchanged.
    FLastTimeStamp = t;
    FDatacenterId = datacenterId;
    FWorkerID = workerId;
    // The numbers are not masked, so they must fit five bits. One millisecond after FEpoch with
    // both numbers 1 and sequence 0 gives 4194304 + 131072 + 4096 = 4329472.
    return ((t - FEpoch) << 22) | (FDatacenterId << 17) | (FWorkerID << 12) | FSequence;
}

}  // namespace kw::functions::crypto
