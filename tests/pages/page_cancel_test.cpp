// Page runs and their cancel, over loopback: the runs still going when the
// server's stop cancels them end with the cancel error and leave the list (a run
// that starts afterwards is cancelled at once); with [Srv] StopOnDisconnect a
// page whose client has gone is cancelled, without it the page runs on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "page_server.hpp"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using kw::test_support::LoopbackClient;
using kw::test_support::requestHead;

// Each loop stays under the loop limit; together they run for hours.
constexpr char kNestedLoops[] =
    "<? $i := 0; WHILE $i < 90000 DO BEGIN $i := $i + 1; $j := 0; WHILE $j < 90000 DO $j := $j + 1 END ?>";
constexpr char kCancelled[] = "Script Execution cancelled.";

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PageCancel, CancelledRunsEndWithTheCancelError) {
    PageServer server;
    server.write("Script/loop.html", kNestedLoops);
    server.write("Script/sleep.html", "<? Sleep(600000) ?>woke");
    auto loop = std::async(std::launch::async, [&] { return server.get("/www/loop.html"); });
    auto sleep = std::async(std::launch::async, [&] { return server.get("/www/sleep.html"); });
    ASSERT_TRUE(waitUntil([&] { return server.runs().running() == 2; }, 5s));

    EXPECT_EQ(server.runs().cancelAll(), 2u);
    EXPECT_TRUE(server.runs().waitEnded(std::chrono::steady_clock::now() + 5s));
    for (auto* reply : {&loop, &sleep}) {
        Reply r = reply->get();
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(kCancelled), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("woke"), std::string::npos) << r.body;
    }
    Reply late = server.get("/www/sleep.html");
    EXPECT_NE(late.body.find(kCancelled), std::string::npos) << late.body;
    EXPECT_EQ(server.runs().running(), 0u);
}

TEST(PageCancel, StopOnDisconnectCancelsAPageWhoseClientHasGone) {
    for (bool stopOnDisconnect : {true, false}) {
        SCOPED_TRACE(stopOnDisconnect ? "StopOnDisconnect=1" : "default");
        PageServer server(stopOnDisconnect ? "[Srv]\nStopOnDisconnect=1\n" : "[Srv]\n");
        server.write("Script/loop.html", kNestedLoops);
        {
            LoopbackClient client(server.port());
            ASSERT_TRUE(client.send(requestHead("/www/loop.html")));
            ASSERT_TRUE(waitUntil([&] { return server.runs().running() == 1; }, 5s));
        }  // the client goes
        if (stopOnDisconnect) {
            EXPECT_TRUE(server.runs().waitEnded(std::chrono::steady_clock::now() + 5s));
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(server.runs().running(), 1u);  // the server's stop cancels it
        }
        // A client that stays is answered as usual while the watch runs.
        server.write("Script/quick.html", "<? Sleep(200) ?>done");
        EXPECT_EQ(server.get("/www/quick.html").body, "done");
    }
}

}  // namespace
}  // namespace testsupport
