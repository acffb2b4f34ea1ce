// The kwelbrix window in a real terminal: the server runs inside a tmux session on
// a private tmux server; the test types keys with send-keys and reads the screen
// with capture-pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace kw::window {
namespace {

using namespace std::chrono_literals;
using kw::server::testing::TempRoot;

// The output of a shell command.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // Callers get an empty text both when the shell can't be started and when the command prints
    // nothing; the exit status is dropped.
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// Makes one shell word of s. A quote inside closes the word, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives each test its own root folder, port and tmux server. The tests read the screen by row: the
// caption is row 0, the panel row 1, the memo starts at row 2 and the restart box is on the bottom
// row.
class WindowUnderTmux : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is picked first because both the configuration and the expected screen texts
        // contain it.
        port = kw::test_support::freeLoopbackPort();
        // AF=0 is the state the restart box test starts from: it expects an empty box and then
        // sees this value change.
        root.write("SrvConfig.ini", "[Srv]\nAF=0\nSaveLog=1\nSrvPort=" + std::to_string(port) +
                                        "\n[ContentTypes]\nhtml=text/html\n[IndexPages]\n1=index.html\n");
        root.write("res/index.html", "<p>demo</p>");
        root.write("task/note.txt", "no task header here");
        // Each call appends a task slot and notes that note.txt is no task file.
        root.write("Script/notes.html", "<? FOR $i := 1 TO 300 DO TaskLoad(1000, 'note.txt') ?>done");
        // Without a user configuration, keys and layout don't depend on the machine. The process
        // id in the socket name keeps this server apart from the user's own and from other test
        // processes.
        tmux_ = "tmux -f /dev/null -L kwwin" + std::to_string(::getpid()) + " ";
        shell(tmux_ + "new-session -d -s w -x 100 -y 30 " +
              quoted(std::string(KW_KWELBRIX_PATH) + " --root " + root.path().string()) + " 2>&1");
        // If this fails, the test body is skipped, but TearDown still runs and ends the tmux
        // server.
        ASSERT_TRUE(waitForScreen("Service is enabled, port is " + std::to_string(port))) << screen();
    }
    void TearDown() override { shell(tmux_ + "kill-server 2>/dev/null"); }

    std::string screen() { return shell(tmux_ + "capture-pane -p -t w 2>/dev/null"); }
    // Rows count from 0, so a 30-row window ends at line(29). When no newline follows the row, the
    // length passed to substr is huge and the rest of the text is taken.
    std::string line(int n) {
        std::string s = screen();
        size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; ++i) at = s.find('\n', at) + 1;
        return s.substr(at, s.find('\n', at) - at);
    }
    // The arguments go to the shell as they are, so a caller must quote anything the shell would
    // interpret.
    void keys(const std::string& args) { shell(tmux_ + "send-keys -t w " + args); }
    // The window redraws on its own time, so the tests poll. The condition is tried before the
    // clock is looked at, which means it runs at least once even with a zero limit.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    bool waitForScreen(const std::string& text) {
        return waitFor([&] { return screen().find(text) != std::string::npos; });
    }
    // has-session prints nothing when the session exists and an error when it doesn't, so no
    // output means alive. The session ends with the server, its only command.
    bool sessionAlive() { return shell(tmux_ + "has-session -t w 2>&1").empty(); }
    // Joins the service logs in whatever order the directory lists them, so callers may search for
    // a text but not rely on its position. The LOG folder must exist, or the iterator throws.
    std::string serviceLog() {
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(root / "LOG"))
            if (e.path().string().ends_with(".Service.log")) log += root.read("LOG/" + e.path().filename().string());
        return log;
    }

    TempRoot root;
    int port = 0;
    std::string tmux_;
};

TEST_F(WindowUnderTmux, CaptionPanelAndCountersThatMoveUnderLoad) {
    std::string p = std::to_string(port);
    ASSERT_TRUE(waitFor([&] { return line(0).find(" Work: ") != std::string::npos; })) << screen();
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(line(0).rfind("Kwelbrix v", 0), 0u) << screen();
    EXPECT_NE(line(0).find("]" + p + " Work: "), std::string::npos) << screen();
    std::string panel = line(1);
    for (std::string piece : {"Server Port : " + p, std::string("SSL Port : off"), std::string("Connect : 0"),
                              std::string("Session : 0"), std::string("Flow : up 0 B down 0 B")})
        EXPECT_NE(panel.find(piece), std::string::npos) << piece << "\n" << screen();
    EXPECT_NE(screen().find(" * The current process is in window mode."), std::string::npos);
    // These requests make the traffic that must move the flow figure away from 0 B.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(kw::server::testing::get(port, "/").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(waitFor([&] { return line(1).find("Flow : up 0 B") == std::string::npos; })) << screen();
    EXPECT_TRUE(waitFor([&] { return line(0).find(" Seconds") != std::string::npos; })) << screen();
}

TEST_F(WindowUnderTmux, TheMemoKeepsTheLast255Lines) {
    std::string page = kw::server::testing::get(port, "/www/notes.html");
    ASSERT_TRUE(page.ends_with("done")) << page;
    // Home is pressed only after the newest note is on screen, since a line added later can bring
    // the view back to the end.
    ASSERT_TRUE(waitForScreen("Task 300 | note.txt is invalid task file.")) << screen();
    keys("Home");
    // 300 notes: the oldest kept is number 46, at the top of the memo.
    EXPECT_TRUE(waitFor([&] { return line(2).find(" Task 46 | note.txt is invalid task file.") != std::string::npos; }))
        << screen();
    // Row 28 is the last memo row, just above the bottom row with the box.
    keys("End");
    EXPECT_TRUE(waitFor([&] { return line(28).find(" Task 300 | ") != std::string::npos; })) << screen();
}

TEST_F(WindowUnderTmux, TheRestartBoxTogglesByKeyAndMouseAndWritesAF) {
    EXPECT_NE(line(29).find("[ ] 24 o'Clock Restart"), std::string::npos) << screen();
    keys("r");
    ASSERT_TRUE(waitFor([&] { return line(29).find("[x] 24 o'Clock Restart") != std::string::npos; })) << screen();
    // The file is read once, without polling, so the new value must be on disk by the time the box
    // is drawn as ticked.
    EXPECT_NE(root.read("SrvConfig.ini").find("AF=1"), std::string::npos) << root.read("SrvConfig.ini");
    // A click on the box (X10 mouse report: button 1 at column 90, row 30).
    keys(quoted(std::string("\x1b[M ") + char(32 + 90) + char(32 + 30)) + " -l");
    // The report adds 32 to positions counted from 1: column 90 is sent as character 122 and row
    // 30, which is line(29), as character 62. The box is 22 characters wide and flush right, so it
    // covers columns 79 to 100.
    ASSERT_TRUE(waitFor([&] { return line(29).find("[ ] 24 o'Clock Restart") != std::string::npos; })) << screen();
    EXPECT_NE(root.read("SrvConfig.ini").find("AF=0"), std::string::npos) << root.read("SrvConfig.ini");
}

TEST_F(WindowUnderTmux, AResizeRedrawsAndQuittingRunsTheStopSequence) {
    shell(tmux_ + "resize-window -t w -x 70 -y 15");
    EXPECT_TRUE(waitFor([&] {
        // Row 14 is the bottom of 15. tmux drops trailing blanks, so a length of 70 shows that the
        // box reaches the last column.
        std::string last = line(14);
        return last.size() == 70 && last.ends_with("[ ] 24 o'Clock Restart");
    })) << screen();
    keys("q");
    // Once the session is gone the server has exited, so the log read next is complete.
    ASSERT_TRUE(waitFor([&] { return !sessionAlive(); }));
    std::string log = serviceLog();
    EXPECT_NE(log.find("; Stop HTTP service..."), std::string::npos) << log;
    EXPECT_NE(log.find("; Exit status: Kwelbrix v"), std::string::npos) << log;
    EXPECT_TRUE(kw::server::testing::get(port, "/").empty());
}

TEST_F(WindowUnderTmux, HangupWithTheTerminalThereRestartsInPlace) {
    std::string pid = shell(tmux_ + "list-panes -t w -F '#{pane_pid}'");
    // Cuts the newline after the pid. With no output, npos + 1 wraps to 0, the text stays empty
    // and the next check stops the test before a signal is sent.
    pid.erase(pid.find_last_not_of("\n") + 1);
    ASSERT_FALSE(pid.empty());
    std::string cmdline = kw::server::testing::readBinary("/proc/" + pid + "/cmdline");
    ASSERT_NE(cmdline.find("kwelbrix"), std::string::npos) << "the pane runs the server itself";
    ASSERT_EQ(::kill(std::stoi(pid), SIGHUP), 0);
    // The old instance stops in full (its log says so), then the new one draws a
    // fresh window whose memo holds only its own start-up notes.
    ASSERT_TRUE(waitFor([&] {
        return serviceLog().find("; " + std::to_string(port) + " service is closed") != std::string::npos;
    })) << serviceLog();
    // The wait on the log has to come first: the old window also shows that the service is enabled
    // and could pass this check before the restart.
    EXPECT_TRUE(waitFor([&] {
        std::string now = screen();
        return now.find("Service is enabled, port is") != std::string::npos &&
               now.find("service is closed") == std::string::npos;
    })) << screen();
    EXPECT_TRUE(sessionAlive());
    EXPECT_EQ(kw::server::testing::get(port, "/").substr(0, 15), "HTTP/1.1 200 OK");
    std::string again = shell(tmux_ + "list-panes -t w -F '#{pane_pid}'");
    // again still ends in a newline, so only its first pid.size() characters are compared.
    EXPECT_EQ(again.substr(0, pid.size()), pid);  // the same process
}

}  // namespace
}  // namespace kw::window
