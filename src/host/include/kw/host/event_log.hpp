// The event log: window lines and the buffered, daily log files.
//
// Window line:  "yyyy-MM-dd HH:nn:ss.zzz " + text        (local time)
// File line:    "yyyy-mm-dd hh:nn:ss.zzz; " + UTF-8 text + "\r\n", no byte-order mark
// File name:    <log folder>/<executable name>.<yyyy_mm_dd>[.<group>].log
//
// Lines written to a group are buffered per file name; all buffers are dumped when
// the buffered total exceeds the limit, by the caller once a minute, and at exit.
// Writers hold the buffer lock only to append; files are written outside it.
// Creating a new file first deletes the *.log files of the log folder whose last
// modification lies more than the retention period before now. Logging never
// throws into its callers: a line that cannot be formatted or written is lost,
// and counted (failedLines(), shown by /info and the window). A write that fails
// part way (a full disk) is cut back to the last whole line, so a file never
// ends in half a line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kw::server {

inline constexpr std::size_t kLogBufferLimit = 65536;  // bytes buffered before a dump
inline constexpr int kLogRetentionDays = 30;
inline constexpr char16_t kServiceGroup[] = u"Service";

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// "yyyy-MM-dd HH:nn:ss.zzz " in local time (with the trailing blank).
std::string windowTimestamp(std::chrono::system_clock::time_point t);
// "yyyy-mm-dd hh:nn:ss.zzz; " in local time.
std::string fileTimestamp(std::chrono::system_clock::time_point t);
// "yyyy_mm_dd" in local time.
std::string fileDate(std::chrono::system_clock::time_point t);
// Removes leading and trailing characters up to U+0020 (blanks and controls).
std::u16string trimBlanks(std::u16string_view text);

// The buffered group log. One instance serves the process (eventLog()); tests
// make their own with a temporary folder and a fixed clock.
class LogFacility {
public:
    explicit LogFacility(LogClock clock = {});
    ~LogFacility();
    LogFacility(const LogFacility&) = delete;
    LogFacility& operator=(const LogFacility&) = delete;

    // Where the files go: <root>/LOG, or <$TMPDIR or /tmp>/LOG when that cannot be
    // made. exeName is the executable's file name as written into file names.
    void configure(const std::filesystem::path& root, std::string exeName);
    // Sets the folder directly (no fallback); for tests and embedders.
    void setFolder(std::filesystem::path folder, std::string exeName);
    std::filesystem::path folder() const;

    void setRetentionDays(int days);
    void setBufferLimit(std::size_t bytes);
    void start();  // lines are accepted from now on
    void stop();   // lines are refused from now on; the buffers stay until dumped
    bool started() const;

    // XLog: appends one line to the group's file buffer (no group: the file without
    // a group part) when started. Dumps when the buffered total exceeds the limit.
    void write(std::u16string_view text, std::u16string_view group);
    // Appends every buffer to its file, in order of file name, and empties them.
    void dump();
    // The same, unless a dump is running (then nothing): for a process about to
    // end at once, which must not wait for a writer that may never finish.
    void tryDump();
    std::size_t bufferedBytes() const;
    // Lines lost since start because they could not be formatted or written.
    std::uint64_t failedLines() const noexcept { return failedLines_.load(std::memory_order_relaxed); }

    // The file that a line written at t for group goes to.
    std::filesystem::path fileFor(std::chrono::system_clock::time_point t, std::u16string_view group) const;

private:
    void dumpHoldingDumpLock();
    // Appends whole lines; returns how many of them did not reach the file.
    std::uint64_t appendToFile(const std::filesystem::path& file, const std::string& data);
    void deleteExpired();

    LogClock clock_;
    // mutex_ guards the buffers and settings and is held only briefly; dumpMutex_
    // serialises dumps, so the lines of a file keep their order while writers go on
    // filling fresh buffers.
    mutable std::mutex mutex_;
    std::mutex dumpMutex_;
    std::filesystem::path folder_;
    std::string exeName_;
    std::map<std::string, std::string> buffers_;
    std::size_t total_ = 0;
    std::size_t limit_ = kLogBufferLimit;
    int retentionDays_ = kLogRetentionDays;
    bool started_ = false;
    std::atomic<std::uint64_t> failedLines_{0};
};

LogFacility& eventLog();

// Where window lines go. Until a window exists they go to standard output, one
// line each; a window installs its own sink (which hands the line to the main
// thread and waits until it is shown). The sink is called with the full window
// line (timestamp included), without line end.
using WindowSink = std::function<void(const std::string& lineUtf8)>;
void setWindowSink(WindowSink sink);  // empty: standard output
// Service mode: window lines still go to the sink (standard output, the journal).
void setServiceMode(bool on);
bool serviceMode();

// File logging switch ([Srv] SaveLog as applied at start).
void setFileLogging(bool on);
bool fileLogging();

// wLogShow: shows the trimmed text as a window line and, when file logging is on,
// writes it to group "Service". Blank text is ignored.
void wLogShow(std::u16string_view text);
// wLog: writes the trimmed text to group "Service" when file logging is on.
void wLog(std::u16string_view text);
// XLog: writes the text to the group through eventLog().
void XLog(std::u16string_view text, std::u16string_view group);

}  // namespace kw::server
