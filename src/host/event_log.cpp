/*
 * Collects log lines in memory, one buffer per target file, and appends them to disk in batches.
 * wLogShow, wLog and XLog feed LogFacility::write, which starts a dump once the buffers pass their
 * limit; dump, tryDump and the destructor empty them as well. dumpMutex_ lets one dump run at a
 * time and is taken before mutex_, which guards the settings and buffers and is not held during
 * file access. Lines are kept only after start and once a folder is set.
 */
#include "kw/host/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "kw/host/unique_fd.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

struct LocalParts {
    std::tm tm{};
    int millis = 0;
};

LocalParts localParts(std::chrono::system_clock::time_point t) {
    LocalParts p;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    p.millis = static_cast<int>(ms % 1000);
    // Before the epoch the remainder is negative: -1 ms becomes second -1 with 999 ms, so the
    // printed fraction stays between 0 and 999.
    if (p.millis < 0) {
        p.millis += 1000;
        --secs;
    }
    localtime_r(&secs, &p.tm);
    return p;
}

std::string formatStamp(std::chrono::system_clock::time_point t, const char* tail) {
    LocalParts p = localParts(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d%s", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis, tail);
    return buf;
}

std::atomic<bool> gServiceMode{false};
std::atomic<bool> gFileLogging{false};
// Guards only the pointer gSink; the sink itself is called without this lock.
std::mutex gSinkMutex;
std::shared_ptr<const WindowSink> gSink;

// The lines of buffered file text (each ends in CR LF).
std::uint64_t linesIn(std::string_view data) {
    std::uint64_t n = 0;
    for (std::size_t at = data.find('\n'); at != std::string_view::npos; at = data.find('\n', at + 1)) ++n;
    // Text after the last newline counts as one more line, so "a\r\nb" gives 2.
    return n + (!data.empty() && data.back() != '\n' ? 1 : 0);
}

// The length of the whole lines at the start of data.
std::size_t wholeLinesIn(std::string_view data) {
    std::size_t end = data.rfind('\n');
    return end == std::string_view::npos ? 0 : end + 1;
}

}  // namespace

std::string windowTimestamp(std::chrono::system_clock::time_point t) { return formatStamp(t, " "); }
std::string fileTimestamp(std::chrono::system_clock::time_point t) { return formatStamp(t, "; "); }

// Becomes part of the file name, so a new local day starts a new file.
std::string fileDate(std::chrono::system_clock::time_point t) {
    LocalParts p = localParts(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d_%02d_%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday);
    return buf;
}

std::u16string trimBlanks(std::u16string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return std::u16string(text.substr(b, e - b));
}

// An empty clock means the system clock. The same clock stamps the lines, picks the file and sets
// the expiry cutoff.
LogFacility::LogFacility(LogClock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

// Writes out what is still buffered; an exception leaving a destructor would end the process, so
// it is swallowed.
LogFacility::~LogFacility() {
    try {
        dump();
    } catch (...) {
    }
}

void LogFacility::configure(const std::filesystem::path& root, std::string exeName) {
    std::error_code ec;
    std::filesystem::path folder = root / "LOG";
    std::filesystem::create_directories(folder, ec);
    // Tests the outcome instead of the error code, then falls back to TMPDIR or /tmp when root
    // cannot hold the folder.
    if (!std::filesystem::is_directory(folder, ec)) {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "LOG";
        std::filesystem::create_directories(folder, ec);
    }
    setFolder(folder, std::move(exeName));
}

// Both values change under one lock, so no file name mixes old and new. Lines already buffered
// keep the path they were stored under.
void LogFacility::setFolder(std::filesystem::path folder, std::string exeName) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    exeName_ = std::move(exeName);
}

std::filesystem::path LogFacility::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

void LogFacility::setRetentionDays(int days) {
    std::lock_guard lock(mutex_);
    retentionDays_ = days;
}

void LogFacility::setBufferLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
}

void LogFacility::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

// Later lines are dropped, but those already buffered stay until a dump.
void LogFacility::stop() {
    std::lock_guard lock(mutex_);
    started_ = false;
}

bool LogFacility::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Reads folder_ and exeName_ without locking, so the caller must hold mutex_.
std::filesystem::path LogFacility::fileFor(std::chrono::system_clock::time_point t, std::u16string_view group) const {
    std::string name = exeName_ + "." + fileDate(t);
    if (!group.empty()) {
        name += '.';
        name += values::utf16ToUtf8(group);
    }
    name += ".log";
    return folder_ / name;
}

void LogFacility::write(std::u16string_view text, std::u16string_view group) {
    bool overLimit = false;
    try {
        auto now = clock_();
        // The line is built before the lock is taken, which keeps the locked part short; lines
        // from several threads may therefore be stored slightly out of time order.
        std::string line = fileTimestamp(now);
        values::appendUtf16ToUtf8(line, text);
        line += "\r\n";
        std::lock_guard lock(mutex_);
        // Lines dropped here are not counted as failed.
        if (!started_ || folder_.empty()) return;
        buffers_[fileFor(now, group).string()] += line;
        total_ += line.size();
        overLimit = total_ > limit_;
    } catch (...) {
        failedLines_.fetch_add(1, std::memory_order_relaxed);  // the line is lost
        return;
    }
    // A writer never waits for a dump that is already running: that dump or the
    // next one takes the lines.
    if (overLimit) {
        // Must come after the block above has released mutex_, because the dump takes it itself.
        std::unique_lock dumping(dumpMutex_, std::try_to_lock);
        if (dumping.owns_lock()) dumpHoldingDumpLock();
    }
}

// Waits for a running dump, so lines that dump had already taken have also been handled when this
// returns.
void LogFacility::dump() {
    std::lock_guard dumping(dumpMutex_);
    dumpHoldingDumpLock();
}

void LogFacility::tryDump() {
    std::unique_lock dumping(dumpMutex_, std::try_to_lock);
    if (dumping.owns_lock()) dumpHoldingDumpLock();
}

std::size_t LogFacility::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void LogFacility::dumpHoldingDumpLock() {
    std::map<std::string, std::string> buffers;
    {
        std::lock_guard lock(mutex_);
        // Swapping lets writers go on filling a fresh map while the old one is written without
        // mutex_.
        buffers.swap(buffers_);
        total_ = 0;
    }
    for (const auto& [file, data] : buffers) {
        std::uint64_t lost;
        try {
            lost = appendToFile(file, data);
        } catch (...) {
            // Lines that fail are counted, not put back, so a full disk cannot make the buffers
            // grow without end.
            lost = linesIn(data);
        }
        if (lost) failedLines_.fetch_add(lost, std::memory_order_relaxed);
    }
}

std::uint64_t LogFacility::appendToFile(const std::filesystem::path& file, const std::string& data) {
    // Opened without O_CREAT first: a failure usually means a new day or group, and old logs are
    // cleared before the file is created. deleteExpired takes mutex_, so the caller must not hold
    // it.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
        deleteExpired();
        fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    }
    if (!fd) return linesIn(data);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return linesIn(data);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        // An interrupted write is retried and a short one continued; any other failure ends the
        // loop with done marking how far it got.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    if (done == data.size()) return 0;
    // Keep the whole lines that went out; the file loses the rest of the last one.
    std::size_t kept = wholeLinesIn(std::string_view(data).substr(0, done));
    // If 6 bytes of "aa\r\nbb\r\n" went out, kept is 4, the file is cut after the first line and 1
    // line is reported lost. The cut counts from the size before writing, so nothing else may
    // append in between.
    if (kept < done && ::ftruncate(fd.get(), before.st_size + off_t(kept)) != 0) kept = done;
    return linesIn(std::string_view(data).substr(kept));
}

void LogFacility::deleteExpired() {
    std::error_code ec;
    std::filesystem::path folder;
    int days;
    {
        std::lock_guard lock(mutex_);
        folder = folder_;
        days = retentionDays_;
    }
    // With 7 days the cutoff lies 168 hours back, and with 0 it is the present moment.
    auto cutoff = clock_() - std::chrono::hours(24) * days;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        // Any .log file directly in the folder qualifies, whatever program name it carries, and
        // its age comes from the last write, not from the date in its name.
        if (!it->is_regular_file(fec) || it->path().extension() != ".log") continue;
        auto mtime = std::filesystem::last_write_time(it->path(), fec);
        if (fec) continue;
        auto mtimeSys = std::chrono::file_clock::to_sys(mtime);
        if (mtimeSys < cutoff) std::filesystem::remove(it->path(), fec);
    }
}

LogFacility& eventLog() {
    // Created on first use, and destroyed at normal exit, when the destructor writes the remaining
    // lines.
    static LogFacility facility;
    return facility;
}

void setWindowSink(WindowSink sink) {
    // An empty sink is stored as null, which sends wLogShow back to standard output.
    auto shared = sink ? std::make_shared<const WindowSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(shared);
}

void setServiceMode(bool on) { gServiceMode.store(on); }
bool serviceMode() { return gServiceMode.load(); }
void setFileLogging(bool on) { gFileLogging.store(on); }
bool fileLogging() { return gFileLogging.load(); }

void wLogShow(std::u16string_view text) {
    try {
        std::u16string trimmed = trimBlanks(text);
        if (trimmed.empty()) return;
        std::string line = windowTimestamp(std::chrono::system_clock::now()) + values::utf16ToUtf8(trimmed);
        std::shared_ptr<const WindowSink> sink;
        {
            std::lock_guard lock(gSinkMutex);
            // Holding a copy keeps the sink alive if another thread replaces it, and lets the sink
            // call setWindowSink without a deadlock.
            sink = gSink;
        }
        {
            if (sink) {
                (*sink)(line);
            } else {
                // Only standard output gets a newline; a sink receives the bare line.
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            }
        }
        // Passes the text without the window timestamp, as write adds its own.
        if (fileLogging()) eventLog().write(trimmed, kServiceGroup);
    } catch (...) {
    }
}

void wLog(std::u16string_view text) {
    try {
        std::u16string trimmed = trimBlanks(text);
        if (!trimmed.empty() && fileLogging()) eventLog().write(trimmed, kServiceGroup);
    } catch (...) {
    }
}

// Neither trims the text nor asks fileLogging: only the facility's own state decides whether the
// line is kept.
void XLog(std::u16string_view text, std::u16string_view group) { eventLog().write(text, group); }

}  // namespace kw::server
