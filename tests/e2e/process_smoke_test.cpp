// The kwelbrix executable serving a small site from SrvConfig.ini over
// loopback: page, stylesheet, image, HEAD, a range, the script provider's
// default answer, then a graceful stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "server_fixture.hpp"

extern char** environ;

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;

TEST(ProcessSmoke, ServesTheSiteAndStopsOnSigterm) {
  ServerRootFixture site;
  std::uint16_t port = freeLoopbackPort();
  site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) +
                                  "\n[IndexPages]\n1=index.html\n[ContentTypes]\nhtml=text/html\n"
                                  "css=text/css\npng=image/png\n");
  site.write("res/index.html", "<link rel=stylesheet href=res/site.css><img src=res/logo.png>");
  site.write("res/res/site.css", "body{color:green}");
  site.write("res/res/logo.png", "\x89PNG\r\n");

  std::string output = (site.root / "out.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string exe = KW_KWELBRIX_PATH, rootArg = site.root.string();
  std::vector<char*> argv{exe.data(), const_cast<char*>("--root"), rootArg.data(),
                          const_cast<char*>("--service"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Reaper {
    pid_t pid;
    bool done = false;
    ~Reaper() {
      if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  std::unique_ptr<LoopbackClient> client;
  for (int i = 0; i < 200; ++i) {
    client = std::make_unique<LoopbackClient>(port);
    if (client->connected()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(client->connected()) << "the server did not open port " << port;

  struct Expect { std::string request; int status; const char* type; std::string body; bool head; };
  for (const Expect& e : {
           Expect{requestHead("/"), 200, "text/html", "<link rel=stylesheet href=res/site.css><img src=res/logo.png>", false},
           Expect{requestHead("/res/site.css"), 200, "text/css", "body{color:green}", false},
           Expect{requestHead("/res/logo.png"), 200, "image/png", "\x89PNG\r\n", false},
           Expect{requestHead("/res/site.css", "", "HEAD"), 200, "text/css", "", true},
           Expect{requestHead("/a.txt", "Range: bytes=-10\r\n"), 206, nullptr, offsetBytes(1000).substr(990), false},
           Expect{requestHead("/../SrvConfig.ini"), 403, nullptr, "Status 403: Forbidden", false},
           Expect{requestHead("/info.json"), 200, "application/json;Charset=UTF-8",
                  R"({"result":"error","msg":"parameter error"})", false}}) {
    auto r = client->exchange(e.request, e.head ? ReplyTo::headRequest : ReplyTo::request);
    ASSERT_TRUE(r) << e.request;
    EXPECT_EQ(r->status, e.status) << e.request;
    if (e.type) {
      EXPECT_EQ(r->header("content-type"), e.type) << e.request;
    }
    EXPECT_EQ(r->body, e.body) << e.request;
  }

  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaper.done = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reaper.done) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(client->readUntilClosed(1s)) << "the idle keep-alive connection was left open";
}

}  // namespace
}  // namespace kw::test
