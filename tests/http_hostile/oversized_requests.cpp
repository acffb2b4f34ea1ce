/*
 * Builds requests with one element at ten times its bound, sends them and judges the answer. A
 * caller takes a row from oversizedRequests, passes its bytes to sendOversized and gives the
 * result, once it has one, to isRefusal with the same row.
 */
#include "oversized_requests.hpp"

#include <thread>

#include "kw/server/http/http_server.hpp"
#include "kw/test_support/loopback_client.hpp"
#include "replies.hpp"

namespace kw::test {

namespace {

using kw::server::HttpLimits;
constexpr std::size_t kTimes = 10;

using test_support::requestHead;

std::string chunked(std::string_view body) {
    return "POST /noext HTTP/1.1\r\nHost: test.local\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
}

}  // namespace

std::vector<Oversized> oversizedRequests() {
    std::string pipelined;
    for (std::size_t i = 0; i < kTimes * HttpLimits::kMaxPipelined; ++i) pipelined += requestHead("/noext");
    // Each field is only 4 bytes, so here the sum of the fields breaks the bound and not one long
    // field.
    std::string smallFields;
    while (smallFields.size() < kTimes * HttpLimits::kMaxHeaderFields) smallFields += "a:\r\n";
    const std::string body(kTimes * 128000, 'b');  // the file provider's body limit
    const std::string extension(kTimes * HttpLimits::kMaxChunkLine, 'e');
    const std::string trailer(kTimes * HttpLimits::kMaxHeaderFields, 't');
    // The pipelined row ends in a normal 200: with a cap of n, n - 1 answers keep the connection
    // open and the nth closes it.
    return {
        {"request line", requestHead("/" + std::string(kTimes * HttpLimits::kMaxRequestLine, 'a')),
         kClosedWithoutAnswer},
        {"header fields",
         requestHead("/noext", "X-F: " + std::string(kTimes * HttpLimits::kMaxHeaderFields, 'h') + "\r\n"),
         kClosedWithoutAnswer},
        {"many small header fields", requestHead("/noext", smallFields), kClosedWithoutAnswer},
        {"chunk-size line", chunked("1;" + extension + "\r\nx\r\n0\r\n\r\n"), 400},
        {"chunk-size line that never ends", chunked("1;" + extension), 400},
        {"trailer", chunked("0\r\nX-T: " + trailer + "\r\n\r\n"), 431},
        {"trailer that never ends", chunked("0\r\nX-T: " + trailer), 431},
        {"file request body",
         "POST /noext HTTP/1.1\r\nHost: test.local\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body,
         400},
        {"pipelined requests", pipelined, 200, HttpLimits::kMaxPipelined - 1},
    };
}

std::optional<std::string> sendOversized(std::uint16_t port, const std::string& bytes,
                                         std::chrono::milliseconds timeout) {
    test_support::LoopbackClient s(port);
    if (!s.connected()) return std::nullopt;
    // Sending runs beside reading, since with one thread both sides could block on full buffers.
    std::thread sender([&] { s.send(bytes); });  // stops when the server closes
    auto received = s.readUntilClosed(timeout);
    // The thread uses s and bytes by reference, so it must end before they go.
    sender.join();
    return received;
}

bool isRefusal(const Oversized& request, const std::string& received) {
    if (request.expected == kClosedWithoutAnswer) return received.empty();
    Replies replies = repliesIn(received);
    // Checking the count first keeps the indexing below in range; the consumed length rules out
    // stray bytes after the last answer.
    if (replies.list.size() != request.answersBefore + 1 || replies.consumed != received.size()) return false;
    for (std::size_t k = 0; k < request.answersBefore; ++k)
        if (closesConnection(replies.list[k])) return false;
    return replies.list.back().status == request.expected && closesConnection(replies.list.back());
}

}  // namespace kw::test
