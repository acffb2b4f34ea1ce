#include "oversized_requests.hpp"

#include <thread>

#include "kw/server/http/http_server.hpp"
#include "loopback_socket.hpp"

namespace kw::test {

namespace {

using kw::server::HttpLimits;
constexpr std::size_t kTimes = 10;

std::string get(std::string_view target, std::string_view fields = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test.local\r\n" + std::string(fields) + "\r\n";
}
std::string chunked(std::string_view body) {
  return "POST /noext HTTP/1.1\r\nHost: test.local\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
}

}  // namespace

std::vector<Oversized> oversizedRequests() {
  std::string pipelined;
  for (std::size_t i = 0; i < kTimes * HttpLimits::kMaxPipelined; ++i) pipelined += get("/noext");
  std::string smallFields;
  while (smallFields.size() < kTimes * HttpLimits::kMaxHeaderFields) smallFields += "a:\r\n";
  const std::string body(kTimes * 128000, 'b');  // the file provider's body limit
  const std::string extension(kTimes * HttpLimits::kMaxChunkLine, 'e');
  const std::string trailer(kTimes * HttpLimits::kMaxHeaderFields, 't');
  return {
      {"request line", get("/" + std::string(kTimes * HttpLimits::kMaxRequestLine, 'a')), kClosedWithoutAnswer},
      {"header fields", get("/noext", "X-F: " + std::string(kTimes * HttpLimits::kMaxHeaderFields, 'h') + "\r\n"),
       kClosedWithoutAnswer},
      {"many small header fields", get("/noext", smallFields), kClosedWithoutAnswer},
      {"chunk-size line", chunked("1;" + extension + "\r\nx\r\n0\r\n\r\n"), 400},
      {"chunk-size line that never ends", chunked("1;" + extension), 400},
      {"trailer", chunked("0\r\nX-T: " + trailer + "\r\n\r\n"), 431},
      {"trailer that never ends", chunked("0\r\nX-T: " + trailer), 431},
      {"file request body",
       "POST /noext HTTP/1.1\r\nHost: test.local\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       400},
      {"pipelined requests", pipelined, 200, HttpLimits::kMaxPipelined - 1},
  };
}

std::optional<std::string> sendOversized(std::uint16_t port, const std::string& bytes,
                                         std::chrono::milliseconds timeout) {
  LoopbackSocket s(port);
  if (!s.connected()) return std::nullopt;
  std::thread sender([&] { s.sendAll(bytes); });
  auto received = s.receiveUntilClosed(timeout);
  sender.join();
  return received;
}

bool isRefusal(const Oversized& request, const std::string& received) {
  if (request.expected == kClosedWithoutAnswer) return received.empty();
  auto responses = splitResponses(received);
  if (responses.size() != request.answersBefore + 1) return false;
  for (std::size_t k = 0; k < request.answersBefore; ++k)
    if (responses[k].closes()) return false;
  return responses.back().status == request.expected && responses.back().closes();
}

}  // namespace kw::test
