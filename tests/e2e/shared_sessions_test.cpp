// Several kwelbrix executables sharing their sessions in a real redis-server,
// behind a real nginx (round robin) on loopback: a session opened through one
// instance is found, locked and updated through another; the lock of an instance
// killed with SIGKILL goes by its expiry; a load through nginx reaches every
// instance and loses no session update; the pages report a store that is away
// and work again once it is back.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "kw/test_support/redis_server.hpp"
#include "kwelbrix_process.hpp"
#include "nginx_proxy.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;

// Each page answers "value|port of the instance".
constexpr const char* kPages[][2] = {
    // Locked to the client's address: the socket's peer, or the X-Real-IP that
    // nginx (a trusted proxy on loopback) sends; 127.0.0.1 either way.
    {"Script/open.html", "<? SESSION.OPEN.IPLOCK; SESSION.N := 0; SESSION.ID ?>|<? SERVER.PORT ?>"},
    {"Script/bump.html",
     "<? IF SESSION.LOCK[QUERY.id] THEN SESSION.N := SESSION.N + 1; SESSION.N ?>|<? SERVER.PORT ?>"},
    {"Script/find.html", "<? SESSION.FIND[QUERY.id] ?><? SESSION.HAVE[QUERY.id] ?>|<? SERVER.PORT ?>"},
    {"Script/hold.html", "<? SESSION.LOCK[QUERY.id]; SESSION.N := 100; Sleep(60000) ?>"},
    {"Script/code.html", "<? SESSION.LOCK[QUERY.id]; SESSION.F := CODE SESSION.N + 1 ?>"},
    {"Script/count.html", "<? SESSION.COUNT ?>"},
};
constexpr int kLockMs = 1000;

class Instance {
public:
    Instance(const RedisServer& redis) : port_(freeLoopbackPort()) {
        site_.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvAddr=127.0.0.1\nSrvPort=" + std::to_string(port_) +
                                         "\n[Session]\nStore=redis\nAddress=" + redis.address() +
                                         "\nLockMs=" + std::to_string(kLockMs) + "\nTimeoutMs=500\n");
        for (const auto& [file, text] : kPages) site_.write(file, text);
        process_ = std::make_unique<KwelbrixProcess>(KW_KWELBRIX_PATH, site_.root);
        listening_ = process_->started() && process_->connect(port_);
    }
    bool listening() const { return listening_; }
    std::uint16_t port() const { return port_; }
    void kill() { process_->kill(); }

private:
    ServerRootFixture site_;
    std::uint16_t port_;
    std::unique_ptr<KwelbrixProcess> process_;
    bool listening_ = false;
};

class SharedSessions : public ::testing::Test {
protected:
    void start(int instances) {
        ASSERT_TRUE(redis.running());
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < instances; ++i) {
            servers.push_back(std::make_unique<Instance>(redis));
            ASSERT_TRUE(servers.back()->listening()) << "instance " << i;
            ports.push_back(servers.back()->port());
        }
        nginx = std::make_unique<NginxProxy>(ports);
        ASSERT_TRUE(nginx->running()) << "see " << nginx->folder() / "error.log";
    }
    // The body of GET target on port (a new connection), "" when no reply came.
    static std::string get(std::uint16_t port, const std::string& target) {
        LoopbackClient client(port);
        auto reply = client.exchange(requestHead(target, "Connection: close\r\n"));
        return reply ? reply->body : "";
    }
    static std::string valueOf(const std::string& body) { return body.substr(0, body.find('|')); }

    RedisServer redis;
    std::vector<std::unique_ptr<Instance>> servers;
    std::unique_ptr<NginxProxy> nginx;
};

TEST_F(SharedSessions, ASessionOpenedThroughOneInstanceIsFoundLockedAndUpdatedThroughAnother) {
    start(3);
    const std::uint16_t a = servers[0]->port(), b = servers[1]->port();
    std::string id = valueOf(get(a, "/www/open.html"));
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(get(b, "/www/bump.html?id=" + id), "1|" + std::to_string(b));
    EXPECT_EQ(get(a, "/www/bump.html?id=" + id), "2|" + std::to_string(a));
    EXPECT_EQ(get(b, "/www/find.html?id=" + id), "TT|" + std::to_string(b));

    // Through nginx every request may land elsewhere: the count goes on.
    std::set<std::string> ports;
    for (int n = 3; n <= 8; ++n) {
        std::string body = get(nginx->port(), "/www/bump.html?id=" + id);
        EXPECT_EQ(valueOf(body), std::to_string(n)) << body;
        ports.insert(body.substr(body.find('|') + 1));
    }
    EXPECT_EQ(ports.size(), 3u);
}

TEST_F(SharedSessions, ALockHeldByAKilledInstanceIsReleasedByItsExpiry) {
    start(2);
    const std::uint16_t a = servers[0]->port(), b = servers[1]->port();
    std::string id = valueOf(get(a, "/www/open.html"));
    LoopbackClient holder(a);
    ASSERT_TRUE(holder.send(requestHead("/www/hold.html?id=" + id)));
    // The page on a holds the session past several lock expiries: the lock is
    // renewed all along ("F": not found for b, "T": it exists).
    std::string seen;
    for (int i = 0; i < 30 && seen != "FT"; ++i) {
        std::this_thread::sleep_for(50ms);
        seen = valueOf(get(b, "/www/find.html?id=" + id));
    }
    ASSERT_EQ(seen, "FT");
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLockMs));
    EXPECT_EQ(valueOf(get(b, "/www/find.html?id=" + id)), "FT");

    servers[0]->kill();
    // b waits in SESSION.LOCK until the lock expires; the holder's change was
    // never saved.
    EXPECT_EQ(get(b, "/www/bump.html?id=" + id), "1|" + std::to_string(b));
}

TEST_F(SharedSessions, ALoadThroughNginxSpreadsOverTheInstancesWithNoSessionLost) {
    start(3);
    constexpr int kClients = 4, kBumps = 30;
    std::mutex mutex;
    std::map<std::string, int> answeredBy;
    std::vector<std::string> finals(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            LoopbackClient client(nginx->port());  // one keep-alive connection to nginx
            auto open = client.exchange(requestHead("/www/open.html"));
            if (!open) return;
            std::string id = valueOf(open->body);
            std::map<std::string, int> mine;
            for (int n = 0; n < kBumps; ++n) {
                auto reply = client.exchange(requestHead("/www/bump.html?id=" + id));
                if (!reply) return;
                finals[c] = valueOf(reply->body);
                ++mine[reply->body.substr(reply->body.find('|') + 1)];
            }
            std::lock_guard lock(mutex);
            for (const auto& [port, n] : mine) answeredBy[port] += n;
        });
    }
    for (auto& t : clients) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(finals[c], std::to_string(kBumps)) << "client " << c;
    ASSERT_EQ(answeredBy.size(), 3u);
    for (const auto& [port, n] : answeredBy) EXPECT_GT(n, kClients * kBumps / 6) << port;
    // Every instance counts the same shared sessions: the four here and the
    // servers' own ones.
    for (const auto& s : servers)
        EXPECT_EQ(get(s->port(), "/www/count.html"), std::to_string(kClients + servers.size()));
}

TEST_F(SharedSessions, PagesReportAStoreThatIsAwayAndRecoverWhenItIsBack) {
    start(1);
    const std::uint16_t a = servers[0]->port();
    std::string id = valueOf(get(a, "/www/open.html"));
    std::string code = get(a, "/www/code.html?id=" + id);
    EXPECT_NE(code.find("\"msg\":\"SESSION:A session variable can not be stored: A code value has no stored form."),
              std::string::npos)
        << code;
    redis.stop();
    std::string away = get(a, "/www/open.html");
    EXPECT_NE(away.find("\"msg\":\"SESSION:The session store is not reachable"), std::string::npos) << away;
    ASSERT_TRUE(redis.start());
    EXPECT_EQ(valueOf(get(a, "/www/open.html")).size(), 32u);
}

}  // namespace
}  // namespace kw::test
