// Load and time-out behaviour: many keep-alive connections, slow and idle
// clients, and the graceful stop. Time-outs are shortened so that each test
// takes a few seconds at most.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <future>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;

class ShortTimeouts : public ServerTest {
protected:
    void configure(kw::server::HttpServerOptions& options) override { options.limits.idleTimeout = 1500ms; }
};

TEST_F(ShortTimeouts, ThousandConcurrentKeepAliveConnections) {
    constexpr int kConnections = 1000;
    // Both ends live in this process: two descriptors per connection. Many
    // systems start processes with a soft limit of 1024.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = 2 * kConnections + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < wanted) GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is too low";
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    // Two rounds: every connection is served, then served again on the same socket.
    for (int round = 0; round < 2; ++round) {
        for (auto& c : clients) ASSERT_TRUE(c->send(requestHead("/index.html")));
        for (int i = 0; i < kConnections; ++i) {
            auto r = clients[std::size_t(i)]->read();
            ASSERT_TRUE(r) << "round " << round << " connection " << i;
            ASSERT_EQ(r->body, "<h1>home</h1>");
        }
    }
    EXPECT_EQ(server->counters().connections, kConnections);
    EXPECT_EQ(server->counters().connectionsTotal, kConnections);
}

TEST_F(ShortTimeouts, ByteASecondClientHoldsOnlyItsOwnConnection) {
    LoopbackClient slow(port());
    std::string request = requestHead("/a.txt");
    std::atomic<bool> closed{false};
    std::thread dribble([&] {
        for (std::size_t i = 0; i < request.size() && !closed; ++i) {
            if (!slow.send(std::string_view(&request[i], 1))) break;
            std::this_thread::sleep_for(1s);
        }
    });
    // Meanwhile other clients are served at once, again and again.
    for (int i = 0; i < 20; ++i) {
        LoopbackClient other(port());
        auto r = other.exchange(requestHead("/noext"));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->body, "plain");
        std::this_thread::sleep_for(20ms);
    }
    // The slow client never completes its header and is cut off by the time-out.
    auto rest = slow.readUntilClosed(5s);
    closed = true;
    dribble.join();
    ASSERT_TRUE(rest) << "slow connection still open";
    EXPECT_EQ(*rest, "");
}

TEST_F(ShortTimeouts, IdleKeepAliveConnectionIsClosed) {
    LoopbackClient c(port());
    ASSERT_TRUE(c.exchange(requestHead("/noext")));
    auto rest = c.readUntilClosed(5s);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
}

TEST_F(ShortTimeouts, ClientThatStopsReadingIsDropped) {
    site.write("res/huge.bin", "");
    std::filesystem::resize_file(site.root / "res/huge.bin", 64 << 20);
    LoopbackClient c(port());
    ASSERT_TRUE(c.send(requestHead("/huge.bin")));
    // Never read: the server's sends stall, and the time-out ends the connection.
    for (int i = 0; i < 500 && server->counters().connections != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->counters().connections, 0);
}

// A script answer that takes a while, to have a request in flight during stop.
class GracefulStop : public ServerTest {
protected:
    GracefulStop() {
        scriptAnswer = [this](kw::server::HttpRequest& request) {
            started.set_value();
            std::this_thread::sleep_for(300ms);
            auto draft = kw::server::defaultJsonErrorDraft(request, {});
            draft.text = "finished late";
            return draft;
        };
    }
    std::promise<void> started;
};

TEST_F(GracefulStop, IdleConnectionsCloseAtOnceAndRequestsInFlightFinish) {
    LoopbackClient idle(port());
    ASSERT_TRUE(idle.exchange(requestHead("/noext")));
    LoopbackClient busy(port());
    ASSERT_TRUE(busy.send(requestHead("/www/slow.html")));
    started.get_future().wait();

    std::thread stopper([&] { server->stop(10s); });
    auto idleRest = idle.readUntilClosed(2s);
    auto answer = busy.read(ReplyTo::request, 5s);
    stopper.join();

    ASSERT_TRUE(idleRest) << "idle connection not closed";
    EXPECT_EQ(*idleRest, "");
    ASSERT_TRUE(answer) << "request in flight was cut off";
    EXPECT_EQ(answer->body, "finished late");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_FALSE(server->listening());
    EXPECT_EQ(server->counters().connections, 0);
    EXPECT_EQ(server->counters().requests, 2);  // still readable after the stop
    LoopbackClient late(port());
    EXPECT_FALSE(late.connected());
}

class StopGrace : public GracefulStop {};

TEST_F(StopGrace, RequestsBeyondTheGraceAreClosed) {
    LoopbackClient busy(port());
    ASSERT_TRUE(busy.send(requestHead("/www/slow.html")));
    started.get_future().wait();
    server->stop(50ms);  // shorter than the answer takes
    auto rest = busy.readUntilClosed(2s);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
}

}  // namespace
}  // namespace kw::test
