#pragma once
// 64-bit identifiers that grow with time and are unique within the process:
//
//   bit 63      0
//   bits 22-62  milliseconds since 2019-12-12 00:00:00 (UTC), 1576108800000
//   bits 17-21  data-centre number 0..31
//   bits 12-16  worker number 0..31
//   bits 0-11   sequence within the millisecond 0..4095
//
// The time is the local wall clock read once at creation (as if it were UTC) plus
// the milliseconds a monotonic clock has advanced since, so later changes of the
// wall clock do not move it.
#include <atomic>
#include <cstdint>

namespace kw::functions::crypto {

// A millisecond time source; the generator's default is the monotonic local clock.
class SnowflakeClock {
public:
    virtual ~SnowflakeClock() = default;
    virtual int64_t nowMilliseconds() = 0;
};

class TSnowflakeIdWorker {
public:
    static constexpr int64_t FEpoch = 1576108800000;
    static constexpr int64_t kMaxBackwardsMilliseconds = 5;

    // Uses `clock`, which must outlive the generator; null means the monotonic local
    // clock started now.
    explicit TSnowflakeIdWorker(SnowflakeClock* clock = nullptr);

    // The next identifier with the given numbers (each 0..31). Throws CryptoError
    // "Clock moved backwards. Refusing to generate id for N milliseconds" when the
    // clock is behind the last identifier's time by more than 5 ms, or still behind
    // after sleeping half of a smaller difference. Thread-safe; spins to the next
    // millisecond after 4096 identifiers in one.
    int64_t NextId(int64_t datacenterId, int64_t workerId);

    // The process-wide generator, created on first use.
    static TSnowflakeIdWorker& Instance();

private:
    class MonotonicLocalClock;
    int64_t currentMilliseconds();

    SnowflakeClock* clock_;
    std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
    int64_t FLastTimeStamp = -1;
    int64_t FSequence = 0;
    int64_t FDatacenterId = 1;
    int64_t FWorkerID = 1;
};

}  // namespace kw::functions::crypto
