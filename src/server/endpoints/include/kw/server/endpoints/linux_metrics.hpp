// Machine and process measurements behind /info, read from /proc:
//   /proc/self/stat    utime and stime of this process (clock ticks)
//   /proc/self/status  Threads: and VmRSS: (the working set)
//   /proc/stat         the "cpu" line: time of all processors by state
//   /proc/meminfo      MemTotal: and MemAvailable:
// The parse functions take the files' text so that they can be tested with
// fixed samples; the read functions open the real files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::server {

// utime + stime in clock ticks, from the text of /proc/<pid>/stat; nullopt when
// the text is not in that format. The command name may hold blanks and ")".
std::optional<std::uint64_t> parseProcessCpuTicks(std::string_view statText);

struct ProcessStatus {
    std::int64_t threads = 0;
    std::int64_t residentBytes = 0;  // VmRSS
};
ProcessStatus parseProcessStatus(std::string_view statusText);

struct SystemCpuTimes {
    std::uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
    std::uint64_t total = 0;  // busy plus idle and iowait
};
std::optional<SystemCpuTimes> parseSystemCpu(std::string_view procStatText);

struct MemoryStatus {
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;
    // Used share of the total in percent (0 when the total is unknown).
    double loadPercent() const;
};
MemoryStatus parseMemInfo(std::string_view meminfoText);

// The whole text of a small /proc file ("" when it cannot be read).
std::string readProcFile(const char* path);

// This process's processor use over a window of the given length, in percent of
// all processors together (0-100).
double measureProcessCpu(std::chrono::milliseconds window);
// The use of all processors over a fresh window, in percent (0-100).
double measureSystemCpu(std::chrono::milliseconds window);
ProcessStatus readProcessStatus();
MemoryStatus readMemoryStatus();

// Share of processor time between two readings, in percent, clamped to 0-100.
double cpuShare(std::uint64_t busyDelta, std::uint64_t totalDelta);

}  // namespace kw::server
