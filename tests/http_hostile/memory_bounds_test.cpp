// Every element of a request that the listener buffers before a provider sees
// it, sent at ten times its bound by fifty clients at once, with the
// production limits: each client is refused (answered and closed, or closed
// without an answer) and the server keeps answering. The resident memory this
// takes is reported by scripts/soak-http.sh, not asserted here.
#include <gtest/gtest.h>

#include <future>

#include "case_name.hpp"
#include "kw/test_support/loopback_client.hpp"
#include "oversized_requests.hpp"
#include "replies.hpp"
#include "server_fixture.hpp"

namespace kw::test {

void PrintTo(const Oversized& c, std::ostream* os) { *os << c.name; }

namespace {

constexpr int kClients = 50;

class MemoryBounds : public ServerTest, public ::testing::WithParamInterface<Oversized> {};

TEST_P(MemoryBounds, FiftyClientsAtTenTimesTheBound) {
    const Oversized& c = GetParam();
    std::vector<std::future<std::optional<std::string>>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [&] { return sendOversized(port(), c.bytes); }));
    for (int i = 0; i < kClients; ++i) {
        auto received = clients[std::size_t(i)].get();
        ASSERT_TRUE(received) << "client " << i << ": still open";
        Replies replies = repliesIn(*received);
        EXPECT_TRUE(isRefusal(c, *received)) << "client " << i << ": " << replies.list.size() << " answers, the last "
                                             << (replies.list.empty() ? 0 : replies.list.back().status);
    }
    test_support::LoopbackClient probe(port());
    auto reply = probe.exchange(test_support::requestHead("/noext"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "plain");
}

INSTANTIATE_TEST_SUITE_P(Elements, MemoryBounds, ::testing::ValuesIn(oversizedRequests()),
                         [](const auto& info) { return caseName(info.param.name); });

}  // namespace
}  // namespace kw::test
