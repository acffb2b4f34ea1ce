// The kwelbrix executable under faults. Killed with SIGKILL in the middle of a
// 100 MB upload or of an export, it leaves neither a temporary nor a partial file
// under a final name, and the named temporary a crash left on a file system
// without unnamed files is swept at the next start. SIGTERM with runaway pages
// running (nested loops, a long Sleep, a RunCMD child) ends the process once the
// grace for requests in flight is over: the runs are cancelled and the child is
// killed. KW_FAULT_KILLS sets the number of kills (scripts/soak-faults.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

namespace fs = std::filesystem;
using namespace kw::test_support;
using namespace std::chrono_literals;

int kills() {
    const char* n = std::getenv("KW_FAULT_KILLS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file below folder, relative to it.
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), folder).string());
    return out;
}

bool isTemporaryName(const std::string& relative) {
    return fs::path(relative).filename().string().rfind(".kw-", 0) == 0;
}

// The form data of a big upload goes to TMPDIR; the test points it into the root.
class TemporaryFolderForChildren {
public:
    explicit TemporaryFolderForChildren(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        fs::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderForChildren() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

TEST(Crash, KillDuringABigUploadLeavesNoTemporaryAndNoPartialFile) {
    ServerRootFixture site;
    std::uint16_t port = freeLoopbackPort();
    site.write("SrvConfig.ini", "[Srv]\nAF=0\nutt=tok\nSrvPort=" + std::to_string(port) + "\n");
    TemporaryFolderForChildren spool(site.root / "spool");
    const std::string date = today();
    // What a crash on a file system without unnamed files would have left.
    site.write("upload/" + date + "/.kw-0123456789abcdef.tmp", "left over");

    const std::size_t kSize = std::size_t{100} << 20;
    const std::string head =
        "--B\r\nContent-Disposition: form-data; name=\"utt\"\r\n\r\ntok\r\n--B\r\n"
        "Content-Disposition: form-data; name=\"fname\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--B--\r\n";
    const std::string request = requestHead("/upfile2",
                                            "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                                                std::to_string(head.size() + kSize + tail.size()) + "\r\n",
                                            "POST");
    const std::string block(std::size_t{1} << 20, 'u');
    std::mt19937 random(12345);
    for (int i = 0; i < kills(); ++i) {
        KwelbrixProcess process(KW_KWELBRIX_PATH, site.root);
        ASSERT_TRUE(process.started());
        std::unique_ptr<LoopbackClient> client = process.connect(port);
        ASSERT_TRUE(client) << "the server did not open port " << port;
        EXPECT_FALSE(fs::exists(site.root / "upload" / date / ".kw-0123456789abcdef.tmp"));
        // Up to the whole body (the kill then meets the save), a random amount.
        std::size_t sendBlocks = std::uniform_int_distribution<std::size_t>(1, 100)(random);
        client->send(request + head);
        for (std::size_t b = 0; b < sendBlocks && client->send(block); ++b) {
        }
        if (sendBlocks == 100) client->send(tail);
        process.kill();

        for (const std::string& file : filesBelow(site.root / "upload")) {
            EXPECT_FALSE(isTemporaryName(file)) << file << " after " << sendBlocks << " MB";
            EXPECT_EQ(fs::file_size(site.root / "upload" / file), kSize) << file << " is partial";
        }
        EXPECT_TRUE(filesBelow(site.root / "spool").empty());
    }
}

TEST(Crash, KillDuringAnExportLeavesNoTemporaryAndNoPartialFile) {
    ServerRootFixture site;
    std::uint16_t port = freeLoopbackPort();
    site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) + "\n");
    fs::create_directories(site.root / "data");
    constexpr int kRows = 1500000;  // about 1.5 s of export, 24 MB
    site.write("Script/export.html",
               "<? $d := DBConn('big', 'DriverID=SQLite;Database=.\\data\\big.db');"
               " DBQueryToTxt('big', 'with recursive c(x) as (select 1 union all select x + 1 from c limit " +
                   std::to_string(kRows) + ") select x, x * 7 from c') ?>");
    std::mt19937 random(54321);
    for (int i = 0; i < kills(); ++i) {
        KwelbrixProcess process(KW_KWELBRIX_PATH, site.root);
        ASSERT_TRUE(process.started());
        std::unique_ptr<LoopbackClient> client = process.connect(port);
        ASSERT_TRUE(client) << "the server did not open port " << port;
        ASSERT_TRUE(client->send(requestHead("/www/export.html")));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
        process.kill();
        for (const std::string& file : filesBelow(site.root / "cache")) {
            EXPECT_FALSE(isTemporaryName(file)) << file;
            std::string text = readFile(site.root / "cache" / file);
            std::string end = text.substr(text.size() > 200 ? text.size() - 200 : 0);
            EXPECT_NE(end.find(std::to_string(kRows) + "| " + std::to_string(kRows * 7) + "\r"), std::string::npos)
                << file << " is partial";
        }
    }
}

TEST(Stop, SigtermEndsTheProcessWithRunawayPagesRunning) {
    ServerRootFixture site;
    std::uint16_t port = freeLoopbackPort();
    site.write("SrvConfig.ini", "[Srv]\nAF=0\nSafeMode=0\nSaveLog=1\nSrvPort=" + std::to_string(port) + "\n");
    site.write("Script/loops.html",
               "<? $i := 0; WHILE $i < 90000 DO BEGIN $i := $i + 1; $j := 0; WHILE $j < 90000 DO $j := $j + 1 END ?>");
    site.write("Script/sleep.html", "<? Sleep(2000000000) ?>");
    site.write("Script/command.html", "<? RunCMD('echo $$ > child.pid; exec sleep 600') ?>");

    KwelbrixProcess process(KW_KWELBRIX_PATH, site.root);
    ASSERT_TRUE(process.started());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const char* page : {"/www/loops.html", "/www/sleep.html", "/www/command.html"}) {
        clients.push_back(process.connect(port));
        ASSERT_TRUE(clients.back()) << "the server did not open port " << port;
        ASSERT_TRUE(clients.back()->send(requestHead(page)));
    }
    // The command runs in the server root's working folder or the test's: wait for its pid file.
    fs::path pidFile;
    for (int i = 0; i < 100 && pidFile.empty(); ++i) {
        for (const fs::path& p : {site.root / "child.pid", fs::current_path() / "child.pid"})
            if (fs::exists(p) && fs::file_size(p) > 0) pidFile = p;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(pidFile.empty()) << "RunCMD did not start";
    pid_t child = std::atoi(readFile(pidFile).c_str());
    fs::remove(pidFile);
    ASSERT_GT(child, 0);

    // The grace (60 s) runs out, the runs are cancelled, the process ends well
    // before the stop's bound (grace + 30 s).
    int status = process.stop(85s);
    ASSERT_NE(status, -1) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    bool childGone = false;
    for (int i = 0; i < 100 && !childGone; ++i) {
        childGone = ::kill(child, 0) != 0;
        if (!childGone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(childGone) << "the RunCMD child outlived the server";
    std::string out = readFile(site.root / "out.txt");
    EXPECT_NE(out.find("Cancelling 3 script runs still going after the grace..."), std::string::npos) << out;
    std::string serviceLog;
    for (const std::string& file : filesBelow(site.root / "LOG"))
        if (file.find(".Service.log") != std::string::npos) serviceLog += readFile(site.root / "LOG" / file);
    EXPECT_NE(serviceLog.find("Script Execution cancelled."), std::string::npos) << serviceLog;
}

}  // namespace
}  // namespace kw::test
