// Slow and greedy clients: the header and body time-outs, the cap on pipelined
// requests in a row, and the connection caps in total and per client address
// (with a trusted proxy counted for the clients it names). Time-outs and caps
// are shortened so that each test takes well under a second.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "replies.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;

std::string get(std::string_view target, std::string_view fields = {}) {
    return test_support::requestHead(target, fields);
}

// The status of the answer to one request, or 0 when the connection closed
// without one.
int statusOf(LoopbackClient& s, const std::string& request) {
    auto reply = s.exchange(request);
    return reply ? reply->status : 0;
}

class SlowClients : public ServerTest {
protected:
    void configure(kw::server::HttpServerOptions& options) override {
        options.limits.idleTimeout = 10s;
        options.limits.headerTimeout = 300ms;
        options.limits.bodyTimeout = 300ms;
        options.limits.maxPipelinedRequests = 5;
    }
};

TEST_F(SlowClients, HeadThatKeepsDribblingIsClosedWithoutAnswer) {
    LoopbackClient s(port());
    std::string request = get("/noext", "X-Slow: " + std::string(100, 's') + "\r\n");
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            if (!s.send(std::string_view(&request[i], 1))) break;
            std::this_thread::sleep_for(20ms);  // a byte in far less than any time-out
        }
    });
    auto received = s.readUntilClosed(3s);
    stop = true;
    dribble.join();
    ASSERT_TRUE(received) << "still open";
    EXPECT_EQ(*received, "");
}

TEST_F(SlowClients, BodyThatStallsIsAnswered408) {
    for (const char* body :
         {"Content-Length: 100\r\n\r\n0123456789", "Transfer-Encoding: chunked\r\n\r\n64\r\n0123456789"}) {
        LoopbackClient s(port());
        ASSERT_TRUE(s.send(std::string("POST /noext HTTP/1.1\r\nHost: test.local\r\n") + body));
        auto received = s.readUntilClosed(3s);
        ASSERT_TRUE(received) << body;
        Replies replies = repliesIn(*received);
        ASSERT_EQ(replies.list.size(), 1u) << *received;
        EXPECT_EQ(replies.list[0].status, 408);
        EXPECT_EQ(replies.list[0].body, "Status 408: Request Timeout");
        EXPECT_TRUE(closesConnection(replies.list[0]));
    }
}

TEST_F(SlowClients, PipelinedBurstEndsAtItsCapAndPatientClientsAreNotCut) {
    LoopbackClient greedy(port());
    std::string burst;
    for (int i = 0; i < 12; ++i) burst += get("/noext");
    ASSERT_TRUE(greedy.send(burst));
    auto received = greedy.readUntilClosed(3s);
    ASSERT_TRUE(received);
    Replies replies = repliesIn(*received);
    ASSERT_EQ(replies.list.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(closesConnection(replies.list[i])) << i;
    EXPECT_TRUE(closesConnection(replies.list[4]));

    LoopbackClient patient(port());
    for (int i = 0; i < 20; ++i) {
        auto reply = patient.exchange(get("/noext"));
        ASSERT_TRUE(reply) << i;
        EXPECT_FALSE(closesConnection(*reply)) << i;
    }
}

class TotalCap : public ServerTest {
protected:
    void configure(kw::server::HttpServerOptions& options) override { options.limits.maxConnections = 3; }
};

TEST_F(TotalCap, ConnectionsOverTheCapAreClosedAtOnce) {
    std::vector<std::unique_ptr<LoopbackClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<LoopbackClient>(port()));
        ASSERT_EQ(statusOf(*open.back(), get("/noext")), 200) << i;
    }
    LoopbackClient over(port());
    EXPECT_EQ(over.readUntilClosed(2s), "");
    open.pop_back();
    for (int i = 0; i < 200 && server->counters().connections > 2; ++i) std::this_thread::sleep_for(5ms);
    LoopbackClient again(port());
    EXPECT_EQ(statusOf(again, get("/noext")), 200);
}

// Requests to /www/ wait until released, to hold exchanges in progress.
class PerClientCap : public ServerTest {
protected:
    PerClientCap() {
        scriptAnswer = [this](kw::server::HttpRequest& request) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            return kw::server::defaultJsonErrorDraft(request, {});
        };
    }
    void TearDown() override {
        release();  // the waiting answers finish before the fixture goes
        ServerTest::TearDown();
    }

    void configure(kw::server::HttpServerOptions& options) override {
        options.limits.maxConnectionsPerClient = 2;
        options.clients.peerIsProxy = [this](std::string_view) { return peerIsProxy; };
        options.clients.clientOf = [](const kw::server::HttpRequest& r) {
            return std::string(r.headers.get("X-Real-IP"));
        };
    }

    void waitForWaiting(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return waiting_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    bool peerIsProxy = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

TEST_F(PerClientCap, DirectClientOverItsCapIsClosedAtOnce) {
    LoopbackClient first(port()), second(port());
    ASSERT_EQ(statusOf(first, get("/noext")), 200);
    ASSERT_EQ(statusOf(second, get("/noext")), 200);
    LoopbackClient third(port());
    EXPECT_EQ(third.readUntilClosed(2s), "");
}

class ProxiedClientCap : public PerClientCap {
protected:
    ProxiedClientCap() { peerIsProxy = true; }
};

TEST_F(ProxiedClientCap, CountsTheClientsAProxyNamesWhileTheirRequestsRun) {
    // The proxy's own connections are not one client: five are open at once.
    std::vector<std::unique_ptr<LoopbackClient>> proxy;
    for (int i = 0; i < 5; ++i) proxy.push_back(std::make_unique<LoopbackClient>(port()));
    const std::string slowFromA = get("/www/slow", "X-Real-IP: 10.0.0.1\r\n");
    ASSERT_TRUE(proxy[0]->send(slowFromA));
    ASSERT_TRUE(proxy[1]->send(slowFromA));
    waitForWaiting(2);
    // A third request of the same client while two run: refused; another client is served.
    EXPECT_EQ(statusOf(*proxy[2], get("/noext", "X-Real-IP: 10.0.0.1\r\n")), 503);
    EXPECT_TRUE(proxy[2]->readUntilClosed(2s));
    EXPECT_EQ(statusOf(*proxy[3], get("/noext", "X-Real-IP: 10.0.0.2\r\n")), 200);
    // Once its requests have ended, the client is served again on the same connections.
    release();
    ASSERT_TRUE(proxy[0]->read());
    ASSERT_TRUE(proxy[1]->read());
    EXPECT_EQ(statusOf(*proxy[4], get("/noext", "X-Real-IP: 10.0.0.1\r\n")), 200);
    EXPECT_EQ(statusOf(*proxy[0], get("/noext", "X-Real-IP: 10.0.0.1\r\n")), 200);
}

}  // namespace
}  // namespace kw::test
