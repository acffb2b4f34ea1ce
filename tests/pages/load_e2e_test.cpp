// Bad input and load over loopback: sleeping pages do not hold up other
// requests, and a failing page sends nothing it had produced before the error.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "page_server.hpp"

using testsupport::PageServer;
using testsupport::Reply;

namespace {

// 200 pages sleep at once; /health and another page are answered while all of
// them are still asleep (none has finished when the answers arrive).
TEST(Load, SleepingPagesDoNotStallOthers) {
    PageServer server;
    server.write("Script/sleep.html", "<? Sleep(4000) ?>woke");
    server.write("Script/quick.html", "quick");
    constexpr int kSleepers = 200;
    std::atomic<int> finished{0}, woke{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&] {
            if (server.get("/www/sleep.html").body == "woke") ++woke;
            ++finished;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let them all arrive
    Reply health = server.get("/health");
    Reply quick = server.get("/www/quick.html");
    int finishedMeanwhile = finished.load();
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(health.body, "{\"status\": \"ok\"}");
    EXPECT_EQ(quick.body, "quick");
    EXPECT_EQ(finishedMeanwhile, 0);
    EXPECT_EQ(woke.load(), kSleepers);
}

TEST(BadInput, FailedPagesSendOnlyTheError) {
    PageServer server;
    server.write("Script/half.html", "<html>half a page<? Error('stopped') ?> and the rest</html>");
    Reply rep = server.get("/www/half.html");
    EXPECT_EQ(rep.body, "{\"result\":\"error\",\"msg\":\"stopped\"}");
    // A looping page ends with the loop limit; the next request is served normally.
    server.write("Script/loop.html", "<? REPEAT $x := 1 UNTIL FALSE ?>");
    Reply loop = server.get("/www/loop.html");
    EXPECT_NE(loop.body.find("Maximum Loop count exceeded"), std::string::npos) << loop.body;
    EXPECT_EQ(server.get("/health").body, "{\"status\": \"ok\"}");
}

}  // namespace
