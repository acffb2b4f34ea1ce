// Every element of a request that the listener buffers before a provider sees
// it, sent at ten times its bound by fifty clients at once, with the
// production limits: each client is refused (answered and closed, or closed
// without an answer) and the server keeps answering. The resident memory this
// takes is reported by scripts/soak-http.sh, not asserted here.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loopback_socket.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using kw::server::HttpLimits;

constexpr int kClosed = 0;
constexpr int kClients = 50;
constexpr std::size_t kTimes = 10;

struct Oversized {
  const char* name;
  std::string bytes;
  int expected;  // status of the one answer, or kClosed
  std::size_t answersBefore = 0;  // answers served before the refusal
};
void PrintTo(const Oversized& c, std::ostream* os) { *os << c.name; }

std::string get(std::string_view target, std::string_view fields = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test.local\r\n" + std::string(fields) + "\r\n";
}
std::string chunked(std::string_view body) {
  return "POST /noext HTTP/1.1\r\nHost: test.local\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
}

std::vector<Oversized> oversizedElements() {
  std::string pipelined;
  for (std::size_t i = 0; i < kTimes * HttpLimits::kMaxPipelined; ++i) pipelined += get("/noext");
  const std::string body(kTimes * 128000, 'b');
  return {
      {"request line", get("/" + std::string(kTimes * HttpLimits::kMaxRequestLine, 'a')), kClosed},
      {"header fields", get("/noext", "X-F: " + std::string(kTimes * HttpLimits::kMaxHeaderFields, 'h') + "\r\n"), kClosed},
      {"many small header fields", get("/noext", [] {
         std::string fields;
         while (fields.size() < kTimes * HttpLimits::kMaxHeaderFields) fields += "a:\r\n";
         return fields;
       }()), kClosed},
      {"chunk-size line", chunked("1;" + std::string(kTimes * HttpLimits::kMaxChunkLine, 'e') + "\r\nx\r\n0\r\n\r\n"), 400},
      {"chunk-size line that never ends", chunked("1;" + std::string(kTimes * HttpLimits::kMaxChunkLine, 'e')), 400},
      {"trailer", chunked("0\r\nX-T: " + std::string(kTimes * HttpLimits::kMaxHeaderFields, 't') + "\r\n\r\n"), 431},
      {"trailer that never ends", chunked("0\r\nX-T: " + std::string(kTimes * HttpLimits::kMaxHeaderFields, 't')), 431},
      {"file request body",
       "POST /noext HTTP/1.1\r\nHost: test.local\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 400},
      {"pipelined requests", pipelined, 200, HttpLimits::kMaxPipelined - 1},
  };
}

class MemoryBounds : public ServerTest, public ::testing::WithParamInterface<Oversized> {};

// What one client gets: all bytes until the server closed (nullopt if it did not).
std::optional<std::string> sendOversized(std::uint16_t port, const std::string& bytes) {
  LoopbackSocket s(port);
  if (!s.connected()) return std::nullopt;
  std::thread sender([&] { s.sendAll(bytes); });
  auto received = s.receiveUntilClosed(std::chrono::seconds(30));
  sender.join();
  return received;
}

TEST_P(MemoryBounds, FiftyClientsAtTenTimesTheBound) {
  const Oversized& c = GetParam();
  std::vector<std::future<std::optional<std::string>>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(std::async(std::launch::async, sendOversized, port(), std::cref(c.bytes)));
  for (int i = 0; i < kClients; ++i) {
    auto received = clients[std::size_t(i)].get();
    ASSERT_TRUE(received) << "client " << i << ": still open";
    if (c.expected == kClosed) {
      EXPECT_EQ(*received, "") << "client " << i;
      continue;
    }
    auto responses = splitResponses(*received);
    ASSERT_EQ(responses.size(), c.answersBefore + 1) << "client " << i;
    EXPECT_EQ(responses.back().status, c.expected) << "client " << i;
    EXPECT_TRUE(responses.back().closes()) << "client " << i;
    for (std::size_t k = 0; k < c.answersBefore; ++k) ASSERT_FALSE(responses[k].closes()) << k;
  }
  LoopbackSocket probe(port());
  ASSERT_TRUE(probe.sendAll(get("/noext")));
  ASSERT_TRUE(probe.receiveResponses(1));
  EXPECT_EQ(splitResponses(probe.received())[0].body, "plain");
}

INSTANTIATE_TEST_SUITE_P(Elements, MemoryBounds, ::testing::ValuesIn(oversizedElements()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
}  // namespace kw::test
