/*
 * Checks the event log from the text of a line up to a full disk. LogFacility accepts lines
 * between start() and stop(), stamps them, keeps them in a buffer and appends them to one file per
 * group and day, either on dump() or once the buffer grows past its limit. Most tests hand in a
 * clock that reads the fixture's time, so names, texts and byte counts are exact. The last fixture
 * covers wLogShow and wLog, which go through the process-wide log and a window sink, and works
 * with real time.
 */
#include "kw/host/event_log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kw/host/unique_fd.hpp"
#include "kw/test_support/tiny_mount.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using namespace std::chrono;
using testing::TempDir;

// Local time is UTC in these tests so that the expected texts are fixed.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // 2026-12-16 09:05:03.007 UTC
    static system_clock::time_point sample() {
        return sys_days{year{2026} / 12 / 16} + hours{9} + minutes{5} + seconds{3} + milliseconds{7};
    }
    system_clock::time_point now = sample();
    // The function reads the member at each call, so a test moves the log's time by assigning now.
    // It holds this, so a log must not outlive the fixture.
    LogClock clock() {
        return [this] { return now; };
    }
};

TEST_F(EventLogTest, LineFormats) {
    // The window stamp is 24 characters long and the file stamp 25; the byte counts in later tests
    // build on the 25.
    EXPECT_EQ(windowTimestamp(sample()), "2026-12-16 09:05:03.007 ");
    EXPECT_EQ(fileTimestamp(sample()), "2026-12-16 09:05:03.007; ");
    EXPECT_EQ(fileDate(sample()), "2026_12_16");
}

TEST_F(EventLogTest, TrimRemovesBlanksAndControls) {
    // Only the ends are trimmed; the blank between a and b stays.
    EXPECT_EQ(trimBlanks(u"  a b \t\r\n"), u"a b");
    EXPECT_EQ(trimBlanks(u" \t "), u"");
    EXPECT_EQ(trimBlanks(u"中"), u"中");
}

TEST_F(EventLogTest, FileNamesPerGroupAndDay) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kwelbrix");
    EXPECT_EQ(log.fileFor(sample(), u"Service"), dir / "kwelbrix.2026_12_16.Service.log");
    // Without a group, the name has no empty part between the date and the extension.
    EXPECT_EQ(log.fileFor(sample(), u""), dir / "kwelbrix.2026_12_16.log");
}

TEST_F(EventLogTest, LinesAreBufferedUntilDumped) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    log.start();
    log.write(u"first 中", u"Service");
    log.write(u"plain", u"");
    EXPECT_FALSE(std::filesystem::exists(dir / "kw.2026_12_16.Service.log"));
    // The buffer counts UTF-8 bytes including stamp and line end: 25 + 9 + 2 = 36 for the first
    // line, where the Chinese character takes 3 bytes, and 25 + 5 + 2 = 32 for the second.
    EXPECT_EQ(log.bufferedBytes(), std::string("2026-12-16 09:05:03.007; first 中\r\n").size() +
                                       std::string("2026-12-16 09:05:03.007; plain\r\n").size());
    log.dump();
    EXPECT_EQ(log.bufferedBytes(), 0u);
    EXPECT_EQ(dir.read("kw.2026_12_16.Service.log"), "2026-12-16 09:05:03.007; first \xE4\xB8\xAD\r\n");
    EXPECT_EQ(dir.read("kw.2026_12_16.log"), "2026-12-16 09:05:03.007; plain\r\n");
    log.write(u"second", u"Service");
    log.dump();
    // The second dump appends and leaves the earlier line in place.
    EXPECT_EQ(dir.read("kw.2026_12_16.Service.log"),
              "2026-12-16 09:05:03.007; first \xE4\xB8\xAD\r\n2026-12-16 09:05:03.007; second\r\n");
}

TEST_F(EventLogTest, LineAfterMidnightGoesToTheNextDaysFile) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    log.start();
    now = sys_days{year{2026} / 12 / 16} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
    log.write(u"late", u"Task");
    // One millisecond later is the next day. Both lines wait in the same buffer, so the file must
    // be chosen by the time of writing and not by the time of the dump.
    now += milliseconds{1};
    log.write(u"early", u"Task");
    log.dump();
    EXPECT_EQ(dir.read("kw.2026_12_16.Task.log"), "2026-12-16 23:59:59.999; late\r\n");
    EXPECT_EQ(dir.read("kw.2026_12_17.Task.log"), "2026-12-17 00:00:00.000; early\r\n");
}

TEST_F(EventLogTest, ExceedingTheLimitDumpsEverything) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    log.setBufferLimit(100);
    log.start();
    // 25 bytes of stamp, 40 of text and 2 of line end.
    log.write(std::u16string(40, u'a'), u"A");  // 67 bytes buffered
    EXPECT_FALSE(std::filesystem::exists(dir / "kw.2026_12_16.A.log"));
    log.write(u"b", u"B");  // 95 bytes: still at most the limit
    EXPECT_FALSE(std::filesystem::exists(dir / "kw.2026_12_16.B.log"));
    log.write(u"cccccc", u"A");  // 128 bytes: over the limit
    EXPECT_EQ(log.bufferedBytes(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "kw.2026_12_16.B.log"));
    // Group A holds its first line of 67 bytes and the 33 bytes of the line that crossed the
    // limit, so that line was part of the same dump.
    EXPECT_EQ(dir.read("kw.2026_12_16.A.log").size(), 67u + 33u);
}

TEST_F(EventLogTest, ConcurrentWritersLoseNoLine) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    // A line takes 29 bytes here, so the limit is passed about every 142 lines, or more than a
    // hundred times in 16000 lines.
    log.setBufferLimit(4096);  // many dumps while the writers run
    log.start();
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.write(u"t" + std::u16string(1, char16_t(u'0' + t)), u"Service");
        });
    // The writers must be finished before the dump, or lines written after it would be missing
    // from the file. None of them changes now, so they can all read it without a lock.
    for (auto& th : threads) th.join();
    log.dump();
    std::string text = dir.read("kw.2026_12_16.Service.log");
    EXPECT_EQ(text.size(), size_t(kThreads) * kLines * std::string("2026-12-16 09:05:03.007; t0\r\n").size());
    for (int t = 0; t < kThreads; ++t) {
        // The search text runs from the stamp's semicolon to the line end, so a line torn apart by
        // another writer would not be counted.
        std::string needle = "; t" + std::string(1, char('0' + t)) + "\r\n";
        size_t count = 0;
        for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
        EXPECT_EQ(count, size_t(kLines)) << t;
    }
}

TEST_F(EventLogTest, NothingIsAcceptedUnlessStarted) {
    TempDir dir;
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    log.write(u"before", u"Service");
    // A line written before the start is refused, not kept for later.
    EXPECT_EQ(log.bufferedBytes(), 0u);
    log.start();
    log.write(u"during", u"Service");
    log.stop();
    log.write(u"after", u"Service");
    log.dump();  // buffered lines are still written after the stop
    EXPECT_EQ(dir.read("kw.2026_12_16.Service.log"), "2026-12-16 09:05:03.007; during\r\n");
}

TEST_F(EventLogTest, NewFileDeletesLogsOlderThanRetention) {
    TempDir dir;
    auto setAge = [&](const std::string& name, hours age) {
        auto p = dir.write(name, "x");
        // Ages count back from the test's clock, which the log uses too, so the result does not
        // depend on the real date. The file time has a clock of its own and needs the conversion.
        std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(now - age));
    };
    setAge("old.log", hours{24 * 31});
    setAge("old.txt", hours{24 * 40});
    setAge("recent.log", hours{24 * 29});
    LogFacility log(clock());
    log.setFolder(dir.path(), "kw");
    log.start();
    log.write(u"x", u"Service");
    log.dump();
    // The ages of 31 and 29 days lie on either side of the retention limit. The text file is older
    // than both but stays, because only logs are cleaned up.
    EXPECT_FALSE(std::filesystem::exists(dir / "old.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "old.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "recent.log"));

    // Appending to an existing file does not clean up.
    setAge("old2.log", hours{24 * 31});
    log.write(u"y", u"Service");
    log.dump();
    EXPECT_TRUE(std::filesystem::exists(dir / "old2.log"));
}

TEST_F(EventLogTest, FallsBackToTemporaryFolder) {
    TempDir dir, tmp;
    // A plain file of that name keeps the folder from being created, which forces the fallback.
    dir.write("LOG", "a file where the folder should be");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    LogFacility log(clock());
    log.configure(dir.path(), "kw");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(log.folder(), tmp / "LOG");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "LOG"));

    LogFacility normal(clock());
    TempDir root;
    normal.configure(root.path(), "kw");
    EXPECT_EQ(normal.folder(), root / "LOG");
}

TEST_F(EventLogTest, UnwritableFolderLosesLinesSilently) {
    LogFacility log(clock());
    // Folders cannot be created under /proc, not even by root, so this fails wherever the test
    // runs.
    log.setFolder("/proc/no-such-folder", "kw");
    log.start();
    log.write(u"lost", u"Service");
    log.write(u"lost too", u"");
    EXPECT_NO_THROW(log.dump());
    // Lines that could not be written leave the buffer all the same; otherwise it would grow for
    // as long as the folder stays unusable.
    EXPECT_EQ(log.bufferedBytes(), 0u);
    EXPECT_EQ(log.failedLines(), 2u);  // counted, not dropped unseen
}

// A full disk: the lines that do not fit are counted, the file keeps only whole
// lines, and writing goes on once there is space again.
TEST_F(EventLogTest, FullDiskCountsLostLinesAndNeverCutsOne) {
    TempDir dir;
    kw::test_support::TinyMount disk(dir / "disk", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason();
    // Fill the disk, then give back two pages.
    UniqueFd filler(::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(filler);
    std::string block(4096, 'f');
    off_t size = 0;
    // Partial writes are added up as well, so size is the true length when the disk is full. The
    // loop ends on the failed write, whose errno is checked next.
    for (ssize_t n; (n = ::write(filler.get(), block.data(), block.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    // 8192 free bytes hold at most 107 whole lines of 76 bytes, and a 108th would fit only in
    // part.
    ASSERT_EQ(::ftruncate(filler.get(), size - 8192), 0);

    LogFacility log(clock());
    log.setFolder(disk.path(), "kw");
    // 400 lines take 30400 bytes, far below this limit, so nothing is written before the dump and
    // a single dump meets the full disk.
    log.setBufferLimit(1 << 20);
    log.start();
    const int kLines = 400;  // about 20 KB of lines
    for (int i = 0; i < kLines; ++i) log.write(u"line " + std::u16string(40, u'x') + u" end", u"Service");
    log.dump();
    std::string file = TempDir::readFile(log.fileFor(now, u"Service"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    const std::string whole = fileTimestamp(now) + "line " + std::string(40, 'x') + " end\r\n";
    // No remainder means that the part of a line which still fitted was taken out again.
    ASSERT_EQ(file.size() % whole.size(), 0u);
    int written = int(file.size() / whole.size());
    for (int i = 0; i < written; ++i) ASSERT_EQ(file.substr(std::size_t(i) * whole.size(), whole.size()), whole);
    EXPECT_GT(log.failedLines(), 0u);
    // A line is either in the file or in the count, never in both or in neither.
    EXPECT_EQ(written + int(log.failedLines()), kLines);

    // Space again: the next lines arrive whole, and nothing more is counted.
    uint64_t lostBefore = log.failedLines();
    // The space comes back only when the descriptor is closed and the name is gone.
    filler.reset();
    std::filesystem::remove(disk.path() / "filler");
    log.write(u"after", u"Service");
    log.dump();
    std::string after = TempDir::readFile(log.fileFor(now, u"Service"));
    // The new line starts exactly where the file ended before.
    EXPECT_EQ(after.substr(file.size()), fileTimestamp(now) + "after\r\n");
    EXPECT_EQ(log.failedLines(), lostBefore);
}

// wLogShow / wLog use the process-wide facility and window sink.
class WindowLogTest : public EventLogTest {
protected:
    void SetUp() override {
        EventLogTest::SetUp();
        // The sink holds this and the process outlives the fixture, so TearDown has to take the
        // sink out again.
        setWindowSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        eventLog().setFolder(dir.path(), "kw");
        eventLog().start();
    }
    void TearDown() override {
        setWindowSink({});
        setFileLogging(false);
        // Stopping first keeps new lines out; the dump then empties the shared buffer, which the
        // next test expects to find at 0 bytes.
        eventLog().stop();
        eventLog().dump();
    }
    std::string serviceFile() {
        eventLog().dump();
        // The process-wide log does not use the fixture's clock, so its file carries today's date.
        return dir.read("kw." + fileDate(system_clock::now()) + ".Service.log");
    }
    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(WindowLogTest, ShowTrimsAndStampsWindowAndFileLines) {
    setFileLogging(true);
    wLogShow(u"  hello  ");
    ASSERT_EQ(lines.size(), 1u);
    // The real time is unknown, so only the shape is checked: total length, the dash after the
    // year at index 4 and the blank after the milliseconds at index 23.
    EXPECT_EQ(lines[0].size(), std::string("2026-12-16 09:05:03.007 hello").size());
    EXPECT_TRUE(lines[0].ends_with(" hello"));
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][23], ' ');
    std::string file = serviceFile();
    EXPECT_TRUE(file.ends_with("; hello\r\n")) << file;
    EXPECT_EQ(file.find("  hello"), std::string::npos);
}

TEST_F(WindowLogTest, BlankMessagesProduceNothing) {
    setFileLogging(true);
    wLogShow(u" \t ");
    wLog(u"   ");
    EXPECT_TRUE(lines.empty());
    // Nothing reaches the file log either, although file logging is on.
    EXPECT_EQ(eventLog().bufferedBytes(), 0u);
}

TEST_F(WindowLogTest, FileLoggingOffKeepsOnlyTheWindow) {
    setFileLogging(false);
    wLogShow(u"shown");
    // wLog writes to the file alone, so with file logging off the message goes nowhere.
    wLog(u"hidden");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventLog().bufferedBytes(), 0u);
    setFileLogging(true);
    wLog(u" file only ");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(serviceFile().ends_with("; file only\r\n"));
}

}  // namespace
}  // namespace kw::server
