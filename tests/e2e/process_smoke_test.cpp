// The kwelbrix executable serving a small site from SrvConfig.ini over
// loopback: page, stylesheet, image, HEAD, a range, the script provider's
// default answer, then a graceful stop on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "kw/test_support/loopback_client.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;

// All requests go over one keep-alive connection, so an answer with 206 or 403 must leave it
// usable for the next one.
TEST(ProcessSmoke, ServesTheSiteAndStopsOnSigterm) {
    ServerRootFixture site;
    // The port is picked before the process starts because the process only learns it from the
    // SrvConfig.ini written next.
    std::uint16_t port = freeLoopbackPort();
    site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) +
                                    "\n[IndexPages]\n1=index.html\n[ContentTypes]\nhtml=text/html\n"
                                    "css=text/css\npng=image/png\n");
    site.write("res/index.html", "<link rel=stylesheet href=res/site.css><img src=res/logo.png>");
    // Request paths are resolved below res/, so /res/site.css is the file res/res/site.css.
    site.write("res/res/site.css", "body{color:green}");
    // A byte above 127 and a bare CRLF show that a binary body passes through unchanged.
    site.write("res/res/logo.png", "\x89PNG\r\n");

    KwelbrixProcess process(KW_KWELBRIX_PATH, site.root);
    ASSERT_TRUE(process.started());
    std::unique_ptr<LoopbackClient> client = process.connect(port);
    ASSERT_TRUE(client) << "the server did not open port " << port;

    struct Expect {
        std::string request;
        int status;
        // Null skips the content type check.
        const char* type;
        std::string body;
        bool head;
    };
    // a.txt comes from the fixture with 1000 bytes, so the last ten start at offset 990 and hold
    // the values 237 to 246 (990 mod 251 is 237).
    for (const Expect& e :
         {Expect{requestHead("/"), 200, "text/html", "<link rel=stylesheet href=res/site.css><img src=res/logo.png>",
                 false},
          Expect{requestHead("/res/site.css"), 200, "text/css", "body{color:green}", false},
          Expect{requestHead("/res/logo.png"), 200, "image/png", "\x89PNG\r\n", false},
          Expect{requestHead("/res/site.css", "", "HEAD"), 200, "text/css", "", true},
          Expect{requestHead("/a.txt", "Range: bytes=-10\r\n"), 206, nullptr, offsetBytes(1000).substr(990), false},
          Expect{requestHead("/../SrvConfig.ini"), 403, nullptr, "Status 403: Forbidden", false},
          Expect{requestHead("/info.json"), 200, "application/json;Charset=UTF-8",
                 R"({"result":"error","msg":"parameter error"})", false}}) {
        // The reader has to know about HEAD, whose Content-Length may announce a body that never
        // follows.
        auto r = client->exchange(e.request, e.head ? ReplyTo::headRequest : ReplyTo::request);
        ASSERT_TRUE(r) << e.request;
        EXPECT_EQ(r->status, e.status) << e.request;
        if (e.type) {
            EXPECT_EQ(r->header("content-type"), e.type) << e.request;
        }
        EXPECT_EQ(r->body, e.body) << e.request;
    }

    // The client stays connected on purpose: the stop has to cope with an idle connection.
    int status = process.stop();
    ASSERT_NE(status, -1) << "still running after SIGTERM";
    // WEXITSTATUS means something only after a normal exit, so a death by signal fails at
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(client->readUntilClosed(1s)) << "the idle keep-alive connection was left open";
}

}  // namespace
}  // namespace kw::test
