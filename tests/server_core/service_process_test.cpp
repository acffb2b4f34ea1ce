// The kwelbrix executable as a process: start-up notes on standard output,
// serving, a graceful stop on SIGTERM and a restart in place on SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "test_support.hpp"

namespace kw::server {
namespace {

using namespace std::chrono_literals;
using testing::OccupiedPort;
using testing::TempRoot;

// Upper limit for each wait on a child's output; a wait ends as soon as the expected text is
// there.
constexpr auto kWaitLimit = 15s;

// A child process whose standard output and error come back through one pipe.
class Child {
public:
    // Starts args[0] as a new process with the whole list as its argv. The path is used as given,
    // with no search through PATH.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        // Both pipe ends close by themselves at execv. The copies made by dup2 do not carry that
        // flag, so standard output and error stay open in the program, and also when it later
        // replaces itself.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            // The signal mask survives execv. Signals blocked in the test process would otherwise
            // start out blocked in the child as well.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent keeps just the read end. If it still held the write end, the pipe would not
        // report end of output after the child is gone.
        out_ = fds[0];
    }
    // Kills and collects a child that a failed assertion left running, so it does not stay behind
    // holding its port.
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }

    // Reads output until it contains text (counting from `from`); false on
    // end of output or time-out.
    bool waitFor(const std::string& text, size_t from = 0) {
        // One deadline covers the whole call, so a child that keeps printing other text cannot
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        // Output already collected is searched before anything is read, so text that arrived
        // during an earlier wait is found at once.
        while (output_.find(text, from) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    // Reads to the end of output and returns the exit status (nullopt on time-out).
    std::optional<int> wait() {
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (!readSome(static_cast<int>(left.count()))) break;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // From here on the process id is used up and the system may give it to another process, so
        // the destructor must not signal it.
        exited_ = true;
        // Death by a signal is shown in the shell's way, 128 plus the signal number: SIGKILL, 9,
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& output() const { return output_; }

private:
    // Waits up to timeoutMs and appends one piece of at most 4096 bytes. False means that nothing
    // came in time, that the output ended, or that an error occurred.
    bool readSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    // Everything read so far. It is never shortened, so a position noted by a test stays valid for
    // later searches.
    std::string output_;
};

// Gives each test a root of its own with a configuration, one page and one file in the cache, plus
// a port that was free at that moment.
class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = test_support::freeLoopbackPort();
        root.write("SrvConfig.ini", "[Srv]\nAF=0\nSaveLog=1\nSrvPort=" + std::to_string(port) +
                                        "\n[ContentTypes]\nhtml=text/html\n[IndexPages]\n1=index.html\n");
        root.write("res/index.html", "<p>demo</p>");
        // This leftover is what the start-up cleanup reports as "1 cache files".
        root.write("cache/old.bin", "x");
    }
    // The line that tells a test the server accepts connections. The line break at its end keeps a
    // port from matching the beginning of a longer number.
    std::string enabled() const { return "Service is enabled, port is " + std::to_string(port) + "\n"; }
    TempRoot root;
    int port = 0;
};

TEST_F(ServiceProcessTest, StartsServesAndStopsOnSigterm) {
    Child child({KW_KWELBRIX_PATH, "--root", root.path().string(), "--service"});
    ASSERT_TRUE(child.waitFor(enabled())) << child.output();
    // A reference is enough here, as no further output is read until the checks on it are done.
    const std::string& out = child.output();
    // Window lines: timestamp first, one line each.
    EXPECT_NE(out.find(" The log is turned on and various operation records are logged.\n"), std::string::npos);
    EXPECT_NE(out.find(" * The current process is in service mode.\n"), std::string::npos);
    EXPECT_NE(out.find(" Total cleanup 1 cache files.\n"), std::string::npos);
    // The timestamp "yyyy-MM-dd HH:nn:ss.zzz" fills positions 0 to 22, so a dash stands at 4 and
    // the separating space at 23.
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[23], ' ');

    std::string page = testing::get(port, "/");
    EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(page.ends_with("<p>demo</p>")) << page;

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.output().find(" Stop HTTP service...\n"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find(" " + std::to_string(port) + " service is closed\n"), std::string::npos);
    // The log is found by its ending, because the first part of its name is not known to the test.
    std::string serviceLog;
    for (const auto& e : std::filesystem::directory_iterator(root / "LOG"))
        if (e.path().string().ends_with(".Service.log")) serviceLog = root.read("LOG/" + e.path().filename().string());
    EXPECT_NE(serviceLog.find("; Exit status: Kwelbrix v"), std::string::npos) << serviceLog;
    // An empty answer shows that nothing serves the port any more.
    EXPECT_TRUE(testing::get(port, "/").empty());
}

TEST_F(ServiceProcessTest, SigintStopsToo) {
    Child child({KW_KWELBRIX_PATH, "--root", root.path().string()});
    ASSERT_TRUE(child.waitFor(enabled())) << child.output();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.output().find(" service is closed\n"), std::string::npos);
}

TEST_F(ServiceProcessTest, SighupRestartsInPlace) {
    Child child({KW_KWELBRIX_PATH, "--root", root.path().string(), "--service"});
    ASSERT_TRUE(child.waitFor(enabled())) << child.output();
    // Remembers where the first instance's output ends. Without this position the wait below would
    // find the old "enabled" line and succeed before any restart.
    size_t firstStart = child.output().size();
    child.signal(SIGHUP);
    ASSERT_TRUE(child.waitFor(enabled(), firstStart)) << child.output();
    EXPECT_NE(child.output().find(" service is closed\n", 0), std::string::npos);
    EXPECT_EQ(testing::get(port, "/").substr(0, 15), "HTTP/1.1 200 OK");
    child.signal(SIGTERM);  // the same process, replaced by the new instance
    EXPECT_EQ(child.wait(), 0);
}

// A server root whose executable is a copy of kwelbrix in root/bin, with the
// higher-versioned build placed as the update copy.
class SelfUpdateTest : public ServiceProcessTest {
protected:
    // The base set-up comes first because it writes the configuration that the copied executable
    // will read.
    void SetUp() override {
        ServiceProcessTest::SetUp();
        std::filesystem::create_directories(root / "bin");
        // The server runs from this copy, since the update overwrites the file it was started from
        // and the built program must stay as it is for other tests.
        std::filesystem::copy_file(KW_KWELBRIX_PATH, root / "bin/kwelbrix");
        std::filesystem::copy_file(KW_KWELBRIX_NEXT_PATH, root / "up_x64");
    }
    // Joins every service log in the folder, so a text is found whichever file it was written to.
    std::string serviceLog() {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(root / "LOG"))
            if (e.path().string().ends_with(".Service.log")) text += root.read("LOG/" + e.path().filename().string());
        return text;
    }
    std::string exe() { return (root / "bin/kwelbrix").string(); }
};

TEST_F(SelfUpdateTest, RestartRunsTheUpdaterWhichReplacesTheExecutable) {
    Child child({exe(), "--root", root.path().string(), "--service"});
    ASSERT_TRUE(child.waitFor(enabled())) << child.output();
    size_t firstStart = child.output().size();
    child.signal(SIGHUP);
    ASSERT_TRUE(child.waitFor(enabled(), firstStart)) << child.output();
    EXPECT_NE(child.output().find(" Restart through the updater "), std::string::npos) << child.output();
    std::string replaced = exe();
    // Builds " Update: <path of the executable> replaced, starting it." with the path the child
    // was started under.
    replaced.insert(0, " Update: ");
    replaced += " replaced, starting it.\n";
    EXPECT_NE(child.output().find(replaced), std::string::npos);
    // The new instance removes the spent updater on its Timer2.
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::filesystem::exists(root / "up_x64") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(root / "up_x64"));
    // Comparing all bytes with the newer build shows that the file was replaced completely.
    EXPECT_EQ(root.read("bin/kwelbrix"), testing::readBinary(KW_KWELBRIX_NEXT_PATH));
    EXPECT_EQ(testing::get(port, "/").substr(0, 15), "HTTP/1.1 200 OK");
    child.signal(SIGTERM);  // still the same process
    EXPECT_EQ(child.wait(), 0);
    // The version in the exit line proves that the newer program was running at the end, and not
    // just lying on the disk.
    EXPECT_NE(serviceLog().find("; Exit status: Kwelbrix v99.0"), std::string::npos) << serviceLog();
}

TEST_F(SelfUpdateTest, AnUpdateCopyWritableByOthersIsLeftAlone) {
    // Mode 0666 takes away the execute bits too, yet the reason reported is the write permission
    // for others.
    std::filesystem::permissions(root / "up_x64", std::filesystem::perms(0666));
    Child child({exe(), "--root", root.path().string(), "--service"});
    ASSERT_TRUE(child.waitFor(enabled())) << child.output();
    size_t firstStart = child.output().size();
    child.signal(SIGHUP);
    ASSERT_TRUE(child.waitFor(enabled(), firstStart)) << child.output();
    EXPECT_NE(child.output().find(" is left alone: it is writable by other users\n"), std::string::npos)
        << child.output();
    std::this_thread::sleep_for(2s);  // past the new instance's Timer2
    EXPECT_TRUE(std::filesystem::exists(root / "up_x64"));
    // The restart still takes place, but with the unchanged executable.
    EXPECT_EQ(root.read("bin/kwelbrix"), testing::readBinary(KW_KWELBRIX_PATH));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
}

TEST(CommandLineProcess, HelpAndErrors) {
    Child help({KW_KWELBRIX_PATH, "--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.output().find("--root DIR"), std::string::npos);
    Child noRoot({KW_KWELBRIX_PATH, "--root", "/no/such/kwelbrix/root"});
    // Status 2 stands for a command line that cannot be used; a service that fails to open ends
    // with 1 in the tests below.
    EXPECT_EQ(noRoot.wait(), 2);
    EXPECT_NE(noRoot.output().find("kwelbrix: the server root /no/such/kwelbrix/root is not a folder"),
              std::string::npos);
    // A mistyped root must not be created as a side effect of the start.
    EXPECT_FALSE(std::filesystem::exists("/no/such/kwelbrix/root"));
    Child bad({KW_KWELBRIX_PATH, "--bogus"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.output().find("kwelbrix: unknown option --bogus"), std::string::npos);
}

// Without a window a service manager must see the failure: after the designed
// note the process ends with status 1, also with the restart box on (which would
// otherwise restart it every second).
TEST(CommandLineProcess, BusyPortInServiceModeExitsWithFailure) {
    // Holds the port through both rounds, so each child finds it taken.
    OccupiedPort busy;
    std::string port = std::to_string(busy.port());
    for (const char* af : {"0", "1"}) {
        TempRoot root;
        root.write("SrvConfig.ini", std::string("[Srv]\nAF=") + af + "\nSrvPort=" + port + "\n");
        Child child({KW_KWELBRIX_PATH, "--root", root.path().string()});
        EXPECT_EQ(child.wait(), 1) << af;
        EXPECT_NE(child.output().find(" Service open exception: port " + port + " is occupied!\n"), std::string::npos)
            << child.output();
        // The service never opened, so the notes of a stop or a restart must not appear either.
        EXPECT_EQ(child.output().find("Stop HTTP service"), std::string::npos);
        EXPECT_EQ(child.output().find("Restart"), std::string::npos) << child.output();
    }
}

// --port, then KWELBRIX_PORT, replace SrvPort; --listen chooses the address.
TEST(CommandLineProcess, PortAndAddressFromTheCommandLine) {
    TempRoot root;
    // Neither value from the file would do: port 1 normally needs privileges, and the address is
    // from a range reserved for documentation. The server can answer below only if the options
    // win.
    root.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=1\nSrvAddr=192.0.2.1\n");
    root.write("res/index.html", "here");
    int port = test_support::freeLoopbackPort();
    Child child({KW_KWELBRIX_PATH, "--root", root.path().string(), "--service", "--port", std::to_string(port),
                 "--listen=127.0.0.1"});
    ASSERT_TRUE(child.waitFor("Service is enabled, port is " + std::to_string(port) + "\n")) << child.output();
    EXPECT_TRUE(testing::get(port, "/index.html").ends_with("here"));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);

    int envPort = test_support::freeLoopbackPort();
    ::setenv("KWELBRIX_PORT", std::to_string(envPort).c_str(), 1);
    // The child receives its own copy of the environment when it is started, so the variable can
    // be removed from the test process straight afterwards.
    Child fromEnv({KW_KWELBRIX_PATH, "--root", root.path().string(), "--service", "--listen", "127.0.0.1"});
    ::unsetenv("KWELBRIX_PORT");
    ASSERT_TRUE(fromEnv.waitFor("Service is enabled, port is " + std::to_string(envPort) + "\n")) << fromEnv.output();
    fromEnv.signal(SIGTERM);
    EXPECT_EQ(fromEnv.wait(), 0);

    // The first child has ended and given its port back, which leaves the address as the reason
    // for the failure. A host name is not resolved; the option wants a numeric address.
    Child badAddress({KW_KWELBRIX_PATH, "--root", root.path().string(), "--service", "--port", std::to_string(port),
                      "--listen", "localhost"});
    EXPECT_EQ(badAddress.wait(), 1);
    EXPECT_NE(badAddress.output().find("Service open exception: 'localhost' is not a valid IPv4 address\n"),
              std::string::npos)
        << badAddress.output();
}

}  // namespace
}  // namespace kw::server
