/*
 * Drives a TDM server module inside the test process. The TdmTest fixture writes an ini file into
 * a temporary root, starts the module on it and collects the window lines it prints. No main loop
 * runs here: tests change `now`, which the module reads as its clock, and call Timer1Timer() or
 * Timer2Timer() themselves. Results are read from the collected lines, the panel, the log files,
 * the folders and real requests over loopback. Cache cleanup, uptime text and number formatting
 * are also tested without a module.
 */
#include "kw/server/core/tdm.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kw/host/uptime_text.hpp"
#include "kw/server/core/main_loop.hpp"
#include "kw/test_support/local_time.hpp"
#include "kw/values/utf.hpp"
#include "test_support.hpp"

namespace kw::server {
namespace {

using testing::OccupiedPort;
using testing::TempRoot;

// Threads started by the tests must not take the control signals.
const bool kSignalsBlocked = (blockControlSignals(), true);

// Starts a server module on a temporary root and records its window lines
// (without their timestamps).
class TdmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink must be in place before start(), or the start-up notes would be missed. It
        // shares lines_ with the test body, so both sides take the mutex.
        setWindowSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            // Drops the 23 characters of the timestamp and the space after them, leaving text that
            // can be compared exactly. A shorter line would make substr throw.
            lines_.push_back(line.substr(24));  // "yyyy-MM-dd HH:nn:ss.zzz "
        });
    }
    void TearDown() override {
        // The module goes first, while the sink can still take lines from its shutdown. The sink
        // holds a pointer to this fixture and so must be gone before the fixture is.
        dm_.reset();
        setWindowSink({});
    }
    // The module's clock. Assigning to it moves the time the module sees, without any waiting.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    // Writes the ini text, creates the module and starts the service. An empty ini writes no file,
    // and args stand for the positional arguments of the command line.
    TDM& start(const std::string& ini, std::vector<std::string> args = {}) {
        if (!ini.empty()) root.write("SrvConfig.ini", ini);
        StartOptions options;
        options.root = root.path();
        options.arguments = std::move(args);
        options.ioThreads = 1;
        options.stopGrace = std::chrono::milliseconds(2000);
        // Reads the member at each call, so a later change of `now` reaches the running module.
        options.clock = [this] { return now; };
        dm_ = std::make_unique<TDM>(options);
        dm_->ServiceStart();
        return *dm_;
    }
    // Returns a copy made under the lock, which the caller can examine while the module goes on
    // writing.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // A minimal configuration with the restart box off. The extra text continues the [Srv]
    // section, so "SaveLog=1" needs no heading, while other sections must bring their own.
    static std::string portIni(int port, const std::string& extra = "") {
        return "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) + "\n" + extra;
    }

    TempRoot root;
    // Null until start() is called, and released in TearDown while the root folder still exists.
    std::unique_ptr<TDM> dm_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

using Notes = std::vector<std::string>;

TEST_F(TdmTest, StartNotesOfEverySwitch) {
    int port = test_support::freeLoopbackPort();
    // AF=1 turns on the restart box, and the [Redirect] and [BlackList] sections each add a note
    // just by having an entry.
    start("[Srv]\nSaveLog=1\nAF=1\njsOrigin=1\ngzip=1\ncallwww=1\nstatic=1\nCacheControl=3600\nSrvPort=" +
          std::to_string(port) + "\n[Redirect]\n^old\\.=http://new/\n[BlackList]\n1=^10\\.\n");
    const std::string p = std::to_string(port);
    // The whole list is compared, so the order of the notes and the absence of others are part of
    // the check.
    EXPECT_EQ(lines(), (Notes{
                           "The log is turned on and various operation records are logged.",
                           "* The current process is in service mode.",
                           "The 24 o'clock reset is turned on and the service will be restarted at 24 am.",
                           "JavaScript cross-domain mode is turned on, allowing all sources to access the service.",
                           "The gzip compression mode is enabled, all output is compressed and needs to be manually "
                           "decompressed.",
                           "\"/\" automatic switching \"/www\" is turned on.",
                           "Pseudo-static page mode is turned on. /www/index_id_1.html Equivalent /www/index.html?id=1",
                           "HOST redirection mode is turned on.",
                           "Blacklist is turned on.",
                           "Clearing the cache...",
                           "Total cleanup 0 cache files.",
                           "Service is enabled, port is " + p,
                           "Browser Cache is enabled[" + p + "],cache 3600 seconds.",
                       }));
    EXPECT_TRUE(dm_->listening());
    EXPECT_EQ(dm_->statusText(), values::utf8ToUtf16("Server Port : " + p));
    // The server's own session exists but is not a tracked client session.
    ASSERT_FALSE(dm_->vSessionID.empty());
    EXPECT_TRUE(dm_->sessions->have(dm_->vSessionID));
    // It has no client address to show, so it stays out of the list that the panel counts.
    EXPECT_EQ(dm_->vSessionList.size(), 0u);
    EXPECT_EQ(dm_->caption(), u"Kwelbrix v" + serverVersion());
    // AF read as on is written back by the check box.
    EXPECT_NE(root.read("SrvConfig.ini").find("AF=1"), std::string::npos);
}

TEST_F(TdmTest, QuietStartWithDefaults) {
    int port = test_support::freeLoopbackPort();
    start(portIni(port));
    EXPECT_EQ(lines(), (Notes{"Clearing the cache...", "Total cleanup 0 cache files.",
                              "Service is enabled, port is " + std::to_string(port)}));
    // The file named no folders: both are created by the start and appear as the default hosts
    // below.
    EXPECT_TRUE(std::filesystem::is_directory(root / "res"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "cache"));
    EXPECT_FALSE(std::filesystem::exists(root / "LOG"));  // SaveLog off
    EXPECT_EQ(dm_->vHost, (std::vector<std::u16string>{u"*=.\\res", u"/cache=.\\cache"}));
    // The ini text held no SafeMode key; the start adds it with the value 1.
    EXPECT_NE(root.read("SrvConfig.ini").find("SafeMode=1"), std::string::npos);
}

TEST_F(TdmTest, CacheIsEmptiedAtStart) {
    root.write("cache/a.png", "1");
    root.write("cache/b.json", "2");
    std::filesystem::create_directories(root / "cache/empty/deeper");
    start(portIni(test_support::freeLoopbackPort()));
    EXPECT_EQ(lines()[1], "Total cleanup 2 cache files.");
    EXPECT_TRUE(std::filesystem::is_directory(root / "cache"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "cache"));
}

TEST_F(TdmTest, UndeletableCacheFoldersAreCounted) {
    // Permission bits do not hold back the superuser, so the folder would be deleted after all.
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete anything";
    root.write("cache/locked/inner/f.txt", "x");
    // Without write permission the folder can be read, but no entry can be removed from it.
    std::filesystem::permissions(root / "cache/locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    start(portIni(test_support::freeLoopbackPort()));
    // Gives the permission back so that the temporary root can be deleted afterwards.
    std::filesystem::permissions(root / "cache/locked", std::filesystem::perms::owner_all);
    // The file goes, since its own folder is writable. "inner" cannot be taken out of "locked",
    // and "locked" is then not empty, which makes two folders left.
    EXPECT_EQ(lines()[2], "Remove cache dirs failed: 2");
}

TEST(CacheCleanupTest, UnreadableFolderDoesNotStopTheRest) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may read anything";
    TempRoot root;
    root.write("cache/locked/f.txt", "x");
    // Twenty loose files and twenty folders with one file each surround the locked one. Directory
    // order is not fixed, so with this many entries some are likely to come after it.
    for (int i = 0; i < 20; ++i) {
        root.write("cache/f" + std::to_string(i) + ".txt", "x");
        root.write("cache/d" + std::to_string(i) + "/g.txt", "x");
    }
    std::filesystem::permissions(root / "cache/locked", std::filesystem::perms::none);
    CacheCleanup result = cleanCacheFolder(root / "cache");
    std::filesystem::permissions(root / "cache/locked", std::filesystem::perms::owner_all);
    // 20 loose files plus 20 in folders make 40. The file in the locked folder can be neither seen
    // nor counted.
    EXPECT_EQ(result.filesDeleted, 40);
    EXPECT_EQ(result.foldersLeft, 1);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(root / "cache")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"locked"});
}

TEST(CacheCleanupTest, TheSharedExportFolderBelowTheCacheStays) {
    TempRoot root;
    root.write("cache/shared/20240101000000_a-1.txt", "x");
    root.write("cache/shared/deep/f.txt", "x");
    root.write("cache/mine.txt", "x");
    // This name merely begins like the shared folder's, so comparing paths as plain text prefixes
    // would wrongly keep it.
    root.write("cache/sharedness/f.txt", "x");
    CacheCleanup result = cleanCacheFolder(root / "cache", settingFolder(root.path(), u"cache/shared/"));
    // Counts mine.txt and sharedness/f.txt. The shared folder is kept on purpose and therefore
    // does not count as a folder left over.
    EXPECT_EQ(result.filesDeleted, 2);
    EXPECT_EQ(result.foldersLeft, 0);
    EXPECT_TRUE(std::filesystem::exists(root / "cache/shared/20240101000000_a-1.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / "cache/shared/deep/f.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "cache/sharedness"));
}

TEST_F(TdmTest, BusyPortWithoutRestart) {
    OccupiedPort busy;
    int port = busy.port();
    start(portIni(port));
    // Let go only after the start has met the occupied port.
    busy.release();
    EXPECT_EQ(lines().back(), "Service open exception: port " + std::to_string(port) + " is occupied!");
    EXPECT_FALSE(dm_->listening());
    EXPECT_EQ(dm_->statusText(), u"Server Port : off");
    EXPECT_FALSE(dm_->restartRequested());
    // True keeps the process going: with the restart box off, a busy port leaves the module
    // running without a listener.
    EXPECT_TRUE(dm_->Timer1Timer());
}

TEST_F(TdmTest, BusyPortWithRestartBoxSetsRestartPending) {
    OccupiedPort busy;
    start("[Srv]\nAF=1\nSrvPort=" + std::to_string(busy.port()) + "\n");
    busy.release();
    // With AF=1 the same failure asks for a restart, which gives the port another try.
    EXPECT_TRUE(dm_->restartRequested());
    EXPECT_FALSE(dm_->Timer1Timer());  // the next tick ends the process
}

TEST_F(TdmTest, PortThatIsNotAnInteger) {
    start("[Srv]\nAF=0\nSrvPort=88x\n");
    // The configured text stands directly before the message with no space between, so "88x"
    // appears twice.
    EXPECT_EQ(lines().back(), "88xService open exception: '88x' is not a valid integer value");
    EXPECT_FALSE(dm_->listening());
}

TEST_F(TdmTest, PortOutOfRange) {
    // A proper integer, but above 65535, the highest port number, so it gets a message of its own.
    start("[Srv]\nAF=0\nSrvPort=70000\n");
    EXPECT_EQ(lines().back(), "70000Service open exception: '70000' is not a valid port number");
    EXPECT_FALSE(dm_->listening());
}

// A self-signed certificate and its key under the root's tls folder.
void makeCertificate(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "tls");
    // Needs the openssl command line tool. The key is stored without a passphrase, since nobody
    // could type one when the server loads it.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -keyout '" +
        (root / "tls/key.pem").string() + "' -out '" + (root / "tls/cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST_F(TdmTest, SslPortOpensTheTlsListenerShownOnThePanel) {
    makeCertificate(root.path());
    const int port = test_support::freeLoopbackPort(), ssl = test_support::freeLoopbackPort();
    // One path uses a forward slash and the other a leading dot with backslashes; both must be
    // found below the root.
    start(portIni(port, "SslPort=" + std::to_string(ssl) + "\nSslCert=tls/cert.pem\nSslKey=.\\tls\\key.pem\n"));
    ASSERT_TRUE(dm_->listening());
    EXPECT_EQ(dm_->tlsPort(), ssl);
    EXPECT_EQ(lines().back(), "SSL service is enabled, port is " + std::to_string(ssl));
    // The panel is filled by the tick, so Label2 is read after one.
    ASSERT_TRUE(dm_->Timer1Timer());
    EXPECT_EQ(values::utf16ToUtf8(dm_->panel().Label2), "SSL Port : " + std::to_string(ssl));
}

TEST_F(TdmTest, UnreadableSslKeyStopsTheStartNamingTheFile) {
    makeCertificate(root.path());
    const int port = test_support::freeLoopbackPort();
    start(portIni(port, "SslPort=" + std::to_string(test_support::freeLoopbackPort()) +
                            "\nSslCert=tls/cert.pem\nSslKey=tls/none.pem\n"));
    // The plain port is not opened either when the TLS settings fail.
    EXPECT_FALSE(dm_->listening());
    // The message gives the full path although the ini held a relative one, so the reader sees
    // which file was tried.
    EXPECT_EQ(lines().back(), std::to_string(port) + "Service open exception: Cannot read the key file " +
                                  (root.path() / "tls/none.pem").string() + ": No such file or directory");
    ASSERT_TRUE(dm_->Timer1Timer());
    EXPECT_EQ(dm_->panel().Label2, u"SSL Port : off");
}

TEST_F(TdmTest, UpdateModeReadsSafeModeOnly) {
    // The second argument, "up", selects the update mode.
    start("[Srv]\nSafeMode=0\nSaveLog=1\nSrvPort=1\n", {"12345", "up", "/usr/bin/kwelbrix"});
    EXPECT_TRUE(dm_->updateMode());
    EXPECT_FALSE(dm_->SafeMode);
    // SaveLog=1 would announce itself in a normal start; no line at all shows that the rest of the
    // start was skipped.
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(dm_->listening());
    EXPECT_FALSE(std::filesystem::exists(root / "cache"));
    // This run keeps the 0 it read, while the file is set back to 1 for the next one. The other
    // keys stay as they were.
    EXPECT_EQ(root.read("SrvConfig.ini"), "[Srv]\nSafeMode=1\nSaveLog=1\nSrvPort=1\n");
}

TEST_F(TdmTest, ServesStopsAndLogsTheExitStatus) {
    int port = test_support::freeLoopbackPort();
    root.write("res/hello.txt", "hello");
    // The black list entry does not match the loopback address, so the requests below pass a list
    // that is switched on.
    start(portIni(port, "SaveLog=1\n[ContentTypes]\ntxt=text/plain\n[BlackList]\n1=^10\\.99\\.\n"));
    std::string answer = testing::get(port, "/hello.txt");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
    std::string script = testing::get(port, "/www/none.html");
    // A missing page below /www is answered with this JSON text, not with the file provider's
    // reply.
    EXPECT_TRUE(script.ends_with(R"({"result":"error","msg":"parameter error"})")) << script;
    EXPECT_GT(dm_->vTolalIn.load(), 0);
    EXPECT_GT(dm_->vTolalOut.load(), 0);

    dm_->ServiceStop();
    auto all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "Stop HTTP service...");
    EXPECT_EQ(all.back(), std::to_string(port) + " service is closed");
    EXPECT_FALSE(dm_->listening());
    EXPECT_TRUE(testing::get(port, "/hello.txt").empty());

    // Holds the full path of the service log, found by its ending.
    std::string date;
    for (const auto& e : std::filesystem::directory_iterator(root / "LOG"))
        if (e.path().filename().string().ends_with(".Service.log")) date = e.path().string();
    ASSERT_FALSE(date.empty());
    std::ifstream in(date);
    std::string log(std::istreambuf_iterator<char>(in), {});
    // The totals no longer change once the service has stopped, so the text asked for now equals
    // the one written into the log.
    std::string flow = values::utf16ToUtf8(dm_->flowText());
    EXPECT_NE(log.find("; Exit status: Kwelbrix v" + values::utf16ToUtf8(serverVersion()) + " Flow:" + flow + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; Service is enabled, port is " + std::to_string(port) + "\r\n"), std::string::npos);
    EXPECT_TRUE(flow.starts_with("up ") && flow.find(" down ") != std::string::npos);
}

// Through the running server: no hostile request path reaches a file outside the
// static root or the script folder (the configuration file carries a marker).
TEST_F(TdmTest, HostilePathsNeverReachTheConfiguration) {
    int port = test_support::freeLoopbackPort();
    root.write("res/ok.txt", "fine");
    root.write("Script/page.html", "page");
    // The marker is an ini comment: it changes no setting but shows up in an answer that contains
    // the file.
    start(portIni(port, "; SECRET-MARKER\n[IndexPages]\n1=index.html\n"));
    // The same climb out of the root in many spellings: plain, percent-encoded dots, slashes and
    // backslashes, an overlong UTF-8 dot, doubled slashes and an embedded zero byte.
    const char* hostile[] = {
        "/../SrvConfig.ini",           "/%2e%2e/SrvConfig.ini",        "/%2E%2E%2FSrvConfig.ini",
        "/..%2fSrvConfig.ini",         "/..%5cSrvConfig.ini",          "/.%2e/SrvConfig.ini",
        "/%c0%ae%c0%ae/SrvConfig.ini", "/res/../SrvConfig.ini",        "//SrvConfig.ini",
        "/cache/../SrvConfig.ini",     "/%2e%2e%5cSrvConfig.ini",      "/..\\SrvConfig.ini",
        "/www/../SrvConfig.ini",       "/www/%2e%2e/SrvConfig.ini",    "/www/..%5cSrvConfig.ini",
        "/www/%2e%2e%2fSrvConfig.ini", "/ask/..%2f..%2fSrvConfig.ini", "/WWW/../SrvConfig.ini",
        "/Res/../../SrvConfig.ini",    "/www/%00/../SrvConfig.ini",    "/%00/../SrvConfig.ini",
    };
    for (const char* path : hostile) {
        std::string answer = testing::get(port, path);
        // Just the content is judged. Which status such a request gets is left open, as long as
        // the marker does not appear.
        EXPECT_EQ(answer.find("SECRET-MARKER"), std::string::npos) << path;
    }
    EXPECT_TRUE(testing::get(port, "/ok.txt").ends_with("fine"));
    // The same marker inside the root is served: the check above can see it.
    root.write("res/visible.txt", "SECRET-MARKER inside");
    EXPECT_NE(testing::get(port, "/visible.txt").find("SECRET-MARKER"), std::string::npos);
}

// The file provider refuses black-listed client addresses; a loopback proxy may
// name the client with X-Real-IP, anyone else may not. The script provider
// checks the socket's peer.
TEST_F(TdmTest, BlackListSeesTheClientAddress) {
    int port = test_support::freeLoopbackPort();
    root.write("res/ok.txt", "fine");
    start(portIni(port, "[BlackList]\n1=^10\\.9\\.\n"));
    // Sends one request over loopback, with an X-Real-IP header when realIp is not empty.
    // "Connection: close" makes the server end the connection, so the answer is complete when the
    // read ends.
    auto fetch = [&](const std::string& path, const std::string& realIp) {
        std::string headers = (realIp.empty() ? "" : "X-Real-IP: " + realIp + "\r\n") + "Connection: close\r\n";
        return test_support::exchangeBytes(std::uint16_t(port), test_support::requestHead(path, headers, "GET", "x"));
    };
    EXPECT_TRUE(fetch("/ok.txt", "").ends_with("fine"));
    // The entry blocks addresses that begin with "10.9.", so one beginning with "10.8." passes.
    EXPECT_TRUE(fetch("/ok.txt", "10.8.1.1").ends_with("fine"));
    EXPECT_EQ(fetch("/ok.txt", "10.9.1.1"), "");                                       // closed without an answer
    EXPECT_TRUE(fetch("/www/x.html", "10.9.1.1").ends_with(R"("parameter error"})"));  // the peer is 127.0.0.1
}

TEST_F(TdmTest, RestartPendingIgnoresTrafficAndSessions) {
    start(portIni(test_support::freeLoopbackPort()));
    dm_->KwHttpServer1DataIn(10);
    dm_->KwHttpServer1SessionOpen("1.2.3.4", "s1");
    dm_->KwHttpServer1SessionOpen("", "s0");  // blank address: not listed
    // Only s1 was listed, as s0 had no address.
    EXPECT_EQ(dm_->vSessionList.size(), 1u);
    int64_t in = dm_->vTolalIn.load();
    // From here on the counters and the list are frozen: opening s2 adds nothing and closing s1
    // removes nothing.
    dm_->requestRestart();
    dm_->KwHttpServer1DataIn(10);
    dm_->KwHttpServer1DataOut(10);
    dm_->KwHttpServer1SessionOpen("1.2.3.4", "s2");
    dm_->KwHttpServer1SessionClose("s1");
    EXPECT_EQ(dm_->vTolalIn.load(), in);
    EXPECT_EQ(dm_->vSessionList.size(), 1u);
    EXPECT_FALSE(dm_->Timer1Timer());
}

TEST_F(TdmTest, StoreSessionsAreTracked) {
    start(portIni(test_support::freeLoopbackPort()));
    // The holder identifies who has the session; the same one must be given back to unlock().
    SessionHolder h = dm_->sessions->newHolder();
    auto s = dm_->sessions->open(SessionLockType::sesNoLock, SessionRequester{"9.8.7.6", ""}, h);
    // An entry has the form address=id and appears by opening the session in the store, with no
    // call to the module's own handler.
    EXPECT_EQ(dm_->vSessionList.entries(), (std::vector<std::string>{"9.8.7.6=" + s->id()}));
    dm_->sessions->unlock(s, h);
    dm_->sessions->close(s->id());
    EXPECT_EQ(dm_->vSessionList.size(), 0u);
}

TEST_F(TdmTest, TrafficTotalsLoseNoCount) {
    start(portIni(test_support::freeLoopbackPort()));
    int64_t before = dm_->vTolalOut.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) dm_->KwHttpServer1DataOut(3);
        });
    for (auto& t : threads) t.join();
    // Eight threads times 10,000 calls times 3 bytes make 240,000. Adding without an atomic step
    // could lose some of them. The earlier total is subtracted because it need not be zero.
    EXPECT_EQ(dm_->vTolalOut.load() - before, 8 * 10000 * 3);
}

TEST_F(TdmTest, TickDumpsTheLogWhenTheMinuteChanges) {
    using namespace std::chrono;
    // Fixes the clock at second 30, so the steps of 29 and 1 seconds reach :59 and then exactly
    // the next minute, whatever the real time is.
    now = floor<minutes>(system_clock::now()) + seconds(30);
    start(portIni(test_support::freeLoopbackPort(), "SaveLog=1\n"));
    ASSERT_GT(eventLog().bufferedBytes(), 0u);  // the start-up notes
    EXPECT_TRUE(dm_->Timer1Timer());
    now += seconds(29);  // hh:mm:59
    EXPECT_TRUE(dm_->Timer1Timer());
    // Still the same minute, so the notes remain in the buffer.
    EXPECT_GT(eventLog().bufferedBytes(), 0u);
    now += seconds(1);  // the next minute
    EXPECT_TRUE(dm_->Timer1Timer());
    EXPECT_EQ(eventLog().bufferedBytes(), 0u);
}

TEST_F(TdmTest, TickRunsHandlers) {
    start(portIni(test_support::freeLoopbackPort()));
    int calls = 0;
    dm_->addTickHandler([&] { ++calls; });
    // An exception from a handler must not leave the tick or stop later ticks.
    dm_->addTickHandler([] { throw std::runtime_error("ignored"); });
    EXPECT_TRUE(dm_->Timer1Timer());
    EXPECT_TRUE(dm_->Timer1Timer());
    // One call for each of the two ticks.
    EXPECT_EQ(calls, 2);
}

using test_support::localAt;

TEST(UptimeParts, CalendarDaysAndWholeQuantities) {
    using namespace std::chrono;
    struct Row {
        system_clock::time_point start, now;
        std::u16string want;
    };
    const auto t = localAt(2026, 12, 16, 10, 0, 0);
    const Row rows[] = {
        {localAt(2026, 12, 16, 23, 59, 30), localAt(2026, 12, 17, 0, 0, 10), u"1 Day 40 Seconds "},
        {t, t + minutes(90), u"1 Hours 30 Minutes 0 Seconds "},
        {t, t, u""},
        {t, t + seconds(59), u"59 Seconds "},
        {t, t + hours(24 * 1000) + seconds(1), u"1,000 Day 0 Hours 0 Minutes 1 Seconds "},
    };
    for (const Row& r : rows) EXPECT_EQ(uptimeParts(r.start, r.now), r.want);
}

TEST_F(TdmTest, TickCaptionAndCounters) {
    using namespace std::chrono;
    now = localAt(2026, 12, 16, 10, 0, 0);
    int port = test_support::freeLoopbackPort();
    start(portIni(port));
    // From 10:00 to 11:30, which gives both the time in the caption and the working time of 1 hour
    // 30 minutes.
    now += minutes(90);
    ASSERT_TRUE(dm_->Timer1Timer());
    const StatusPanel& panel = dm_->panel();
    EXPECT_EQ(values::utf16ToUtf8(panel.caption), "Kwelbrix v" + values::utf16ToUtf8(dm_->ServerVer) +
                                                      "[2026-12-16 11:30:00]" + std::to_string(port) +
                                                      " Work: 1 Hours 30 Minutes 0 Seconds ");
    EXPECT_EQ(values::utf16ToUtf8(panel.SrvStatus), "Server Port : " + std::to_string(port));
    EXPECT_EQ(panel.SrvLinkCount, u"0");
    EXPECT_EQ(panel.Label3, u"0");
    EXPECT_EQ(panel.Label6, u"up 0 B down 0 B");
    EXPECT_EQ(panel.Label2, u"SSL Port : off");
}

TEST_F(TdmTest, MidnightCleansTheCacheOnceEvenWhenItsTickCameLate) {
    now = localAt(2026, 12, 16, 23, 59, 58);
    start(portIni(test_support::freeLoopbackPort()));
    // Written after start(), because the start itself empties the cache.
    root.write("cache/a/b.txt", "x");
    root.write("cache/c.txt", "x");
    // A tick before midnight, so that the next one sees the date change.
    ASSERT_TRUE(dm_->Timer1Timer());
    now = localAt(2026, 12, 17, 0, 0, 1);  // the tick of 00:00:00 never came
    ASSERT_TRUE(dm_->Timer1Timer());
    EXPECT_TRUE(std::filesystem::is_empty(root / "cache"));
    auto notes = lines();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], "Clearing the cache...");
    EXPECT_EQ(notes.back(), "Total cleanup 2 cache files.");
    // The clock set back over midnight and forward again: no second cleanup.
    root.write("cache/d.txt", "x");
    now = localAt(2026, 12, 16, 23, 59, 59);
    ASSERT_TRUE(dm_->Timer1Timer());
    now = localAt(2026, 12, 17, 0, 0, 3);
    ASSERT_TRUE(dm_->Timer1Timer());
    // The file survives although the date changed again: the cleanup for this day has already been
    // done.
    EXPECT_TRUE(std::filesystem::exists(root / "cache/d.txt"));
}

TEST_F(TdmTest, MidnightWithTheBoxCheckedRestarts) {
    now = localAt(2026, 12, 16, 23, 59, 59);
    start(portIni(test_support::freeLoopbackPort()));
    // Set directly, since the ini written by portIni() has the box off.
    dm_->CheckBox1 = true;
    now = localAt(2026, 12, 17, 0, 0, 0);
    // The tick that asks for the restart still returns true.
    EXPECT_TRUE(dm_->Timer1Timer());
    EXPECT_EQ(lines().back(), "24 o'clock Restart...");
    EXPECT_TRUE(dm_->restartRequested());
    EXPECT_FALSE(dm_->Timer1Timer());  // the next tick ends the process
}

TEST_F(TdmTest, TasksLoadAtTimer2AndReportAndEndBeforeTheListenerStops) {
    start(portIni(test_support::freeLoopbackPort(), "SaveLog=1\n"));
    std::vector<std::string> calls;
    dm_->tasks.load = [&] {
        calls.push_back("load");
        // An error from loading becomes a window line and leaves the service running, so the stop
        // below still calls the other two functions.
        throw std::runtime_error("bad header");
    };
    dm_->tasks.listing = [&] {
        // Each entry records whether the listener was open at that moment, which makes the order
        // of the shutdown visible.
        calls.push_back(dm_->listening() ? "listing while listening" : "listing");
        return std::u16string(u"{\"TaskInfo\":[{\"Task\":1}]}");
    };
    dm_->tasks.requestEnd = [&] { calls.push_back(dm_->listening() ? "end while listening" : "end"); };
    dm_->Timer2Timer();
    EXPECT_EQ(lines().back(), "Task loading stopped: bad header");
    dm_->ServiceStop();
    // The tasks are listed first and asked to end afterwards, both before the port closes, so the
    // listing shows them as they were.
    EXPECT_EQ(calls, (std::vector<std::string>{"load", "listing while listening", "end while listening"}));
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(root / "LOG"))
        if (e.path().filename().string().ends_with(".Service.log"))
            log += root.read("LOG/" + e.path().filename().string());
    EXPECT_NE(log.find("; Plan task status when exiting: {\"TaskInfo\":[{\"Task\":1}]}\r\n"), std::string::npos) << log;
}

TEST(FormatThousands, Table) {
    const std::pair<int64_t, std::u16string> cases[] = {
        {0, u"0"},          {999, u"999"},
        {1000, u"1,000"},   {1234567, u"1,234,567"},
        {-1234, u"-1,234"}, {INT64_MIN, u"-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(formatThousands(n), text) << n;
}

}  // namespace
}  // namespace kw::server
