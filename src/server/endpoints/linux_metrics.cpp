/*
 * Turns the text of a few /proc files into thread, memory and CPU figures. Parsing is kept apart
 * from reading: the parse functions take plain text, while the measure and read functions fetch a
 * file and hand it over. The CPU counters grow steadily, so a percentage needs two samples with a
 * sleep between them. A file that cannot be read gives an empty text, which ends as 0 in the
 * figures.
 */
#include "kw/server/endpoints/linux_metrics.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace kw::server {
namespace {

// Splits up to the first line break, at blanks and tabs. The pieces are views into s, so the text
// behind s must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
        if (i < s.size() && s[i] == '\n') break;
    }
    return out;
}

// The whole text must be a number: "12" passes, "12kB" and an empty text fail.
template <class T>
bool toNumber(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The number after "Key:" on its own line, times `unit` when the line ends in
// "kB"; nullopt when the key is missing.
std::optional<std::int64_t> keyedNumber(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The colon must follow the key directly, so a longer key that begins with the same
        // letters does not match.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            auto w = words(line.substr(key.size() + 1));
            std::int64_t v = 0;
            if (w.empty() || !toNumber(w[0], v)) return std::nullopt;
            // "VmRSS: 1200 kB" gives 1200 * 1024 = 1228800 bytes.
            if (w.size() > 1 && w[1] == "kB") v *= 1024;
            return v;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parseProcessCpuTicks(std::string_view statText) {
    // The process name stands in brackets and may itself hold blanks and ")", so counting fields
    // is reliable only after the last ")".
    std::size_t close = statText.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: state (field 3), ..., utime (14), stime (15).
    auto w = words(statText.substr(close + 1));
    // w[0] is field 3, so field n sits at w[n - 3]: utime (14) at w[11], stime (15) at w[12].
    if (w.size() < 13) return std::nullopt;
    std::uint64_t utime = 0, stime = 0;
    if (!toNumber(w[11], utime) || !toNumber(w[12], stime)) return std::nullopt;
    return utime + stime;
}

ProcessStatus parseProcessStatus(std::string_view statusText) {
    ProcessStatus s;
    s.threads = keyedNumber(statusText, "Threads").value_or(0);
    s.residentBytes = keyedNumber(statusText, "VmRSS").value_or(0);
    return s;
}

std::optional<SystemCpuTimes> parseSystemCpu(std::string_view text) {
    if (text.substr(0, 4) != "cpu " && text.substr(0, 4) != "cpu\t") return std::nullopt;
    auto w = words(text.substr(3));
    if (w.size() < 4) return std::nullopt;
    // Columns absent from the line stay 0; the first four are required above.
    std::uint64_t v[10] = {};
    for (std::size_t i = 0; i < w.size() && i < 10; ++i)
        if (!toNumber(w[i], v[i])) return std::nullopt;
    // user nice system idle iowait irq softirq steal guest guest_nice; guest time
    // is already counted in user and nice.
    SystemCpuTimes t;
    // With user 100, system 50, idle 800, iowait 50 and the rest 0, busy is 150 and total 1000;
    // waiting for I/O counts as not busy.
    t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    t.total = t.busy + v[3] + v[4];
    return t;
}

MemoryStatus parseMemInfo(std::string_view text) {
    MemoryStatus m;
    m.totalBytes = keyedNumber(text, "MemTotal").value_or(0);
    m.availableBytes = keyedNumber(text, "MemAvailable").value_or(0);
    return m;
}

double MemoryStatus::loadPercent() const {
    // An unread or missing MemTotal arrives here as 0 and must not become the divisor.
    if (totalBytes <= 0) return 0;
    return double(totalBytes - availableBytes) * 100.0 / double(totalBytes);
}

double cpuShare(std::uint64_t busyDelta, std::uint64_t totalDelta) {
    if (totalDelta == 0) return 0;
    double p = double(busyDelta) * 100.0 / double(totalDelta);
    return p < 0 ? 0 : (p > 100 ? 100 : p);
}

std::string readProcFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double measureProcessCpu(std::chrono::milliseconds window) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    auto a = parseProcessCpuTicks(readProcFile("/proc/self/stat"));
    std::this_thread::sleep_for(window);
    auto b = parseProcessCpuTicks(readProcFile("/proc/self/stat"));
    auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!a || !b || elapsed <= 0) return 0;
    long ticks = ::sysconf(_SC_CLK_TCK);
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (ticks <= 0 || cpus <= 0) return 0;
    // CPU seconds per elapsed second, shared over all online CPUs: 50 ticks at 100 per second
    // within 0.5 s on 2 CPUs give 0.5 / 0.5 / 2 = 50 %.
    double p = double(*b - *a) / double(ticks) / elapsed / double(cpus) * 100.0;
    return p < 0 ? 0 : (p > 100 ? 100 : p);
}

double measureSystemCpu(std::chrono::milliseconds window) {
    auto a = parseSystemCpu(readProcFile("/proc/stat"));
    std::this_thread::sleep_for(window);
    auto b = parseSystemCpu(readProcFile("/proc/stat"));
    if (!a || !b) return 0;
    return cpuShare(b->busy - a->busy, b->total - a->total);
}

ProcessStatus readProcessStatus() { return parseProcessStatus(readProcFile("/proc/self/status")); }
MemoryStatus readMemoryStatus() { return parseMemInfo(readProcFile("/proc/meminfo")); }

}  // namespace kw::server
