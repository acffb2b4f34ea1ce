// Strict request framing over loopback: every request of the first table is
// refused (answered and closed, or closed without an answer), and a canary
// request sent right behind it on the same connection is never answered, so
// no body can smuggle a second request past the listener. The second table
// holds requests at the edge of the rules that are served, with the canary
// served after them: their bodies were framed exactly.
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "kw/test_support/loopback_client.hpp"
#include "replies.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using test_support::LoopbackClient;
using test_support::ReplyTo;
using test_support::requestHead;

// No HTTP status is 0, so this value can share the `expected` field with real status codes.
constexpr int kClosed = 0;  // closed without an answer
// A complete request without a body, so it can be appended to a row's bytes as it is. If the row's
// body is framed a byte short or long, the next request no longer starts at this GET.
constexpr char kCanary[] = "GET /canary.txt HTTP/1.1\r\nHost: test.local\r\n\r\n";

class FramingServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The content is in capitals and the path in small letters, so a search for CANARY finds
        // the served file and not a reply that merely repeats the path.
        site.write("res/canary.txt", "CANARY");
    }
};

struct Refused {
    // Becomes the test name through caseName, and gtest demands unique names within a suite: "a b"
    // and "a-b" would both turn into a_b and clash.
    const char* name;
    std::string bytes;
    int expected;  // status, or kClosed
};
// gtest finds this by argument-dependent lookup and prints the row's name; without it a failure
// would show the object's raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// Adds no framing field of its own: the caller's fields declare the body, rightly or wrongly, and
// each must end in CRLF because only the blank line follows them. post("Content-Length: 3\r\n",
// "abc") ends in "Content-Length: 3\r\n\r\nabc".
std::string post(std::string_view fields, std::string_view body = {}, std::string_view version = "HTTP/1.1") {
    return "POST /noext " + std::string(version) + "\r\nHost: test.local\r\n" + std::string(fields) + "\r\n" +
           std::string(body);
}
// The body must already be in chunked coding: no sizes and no final 0 chunk are added, so rows can
// send broken ones.
std::string chunkedPost(std::string_view body) { return post("Transfer-Encoding: chunked\r\n", body); }
std::string get(std::string_view target, std::string_view fields = {}) { return requestHead(target, fields); }
// A chunk of one byte whose line carries `extension` after its size.
std::string chunkWithExtension(std::size_t extensionBytes) {
    // The count includes the semicolon, hence one "e" fewer. With 4095 the line is 1 + 4095 = 4096
    // bytes before its CRLF, with 4096 it is 4097. A count of 0 would wrap around in the
    // subtraction, so it must be at least 1.
    return "1;" + std::string(extensionBytes - 1, 'e') + "\r\nx\r\n";
}
// The 7 bytes are "X-T: " (5) and the CRLF (2), so the whole field line is fieldBytes long: 16000
// gives 15993 times "t". The closing blank line is not counted, and fieldBytes must be at least 7.
std::string trailerOf(std::size_t fieldBytes) { return "0\r\nX-T: " + std::string(fieldBytes - 7, 't') + "\r\n\r\n"; }

class RefusedRequests : public FramingServer, public ::testing::WithParamInterface<Refused> {};

// Sends the request and the canary in one piece, collects everything until the server closes, then
// checks the raw bytes before the parsed replies.
TEST_P(RefusedRequests, CanaryBehindIsNeverAnswered) {
    const Refused& c = GetParam();
    LoopbackClient s(port());
    ASSERT_TRUE(s.connected());
    s.send(c.bytes + kCanary);  // the server may refuse before it has read everything
    auto received = s.readUntilClosed();
    ASSERT_TRUE(received) << "the connection stayed open";
    // Searches the raw bytes, so a canary answer is caught even if it would not parse as a reply,
    // and also for rows that expect no answer.
    EXPECT_EQ(received->find("CANARY"), std::string::npos);
    // With no reply to parse, the received bytes must be empty: even part of a status line fails
    // the row.
    if (c.expected == kClosed) {
        EXPECT_EQ(*received, "");
        return;
    }
    Replies replies = repliesIn(*received);
    ASSERT_EQ(replies.list.size(), 1u) << *received;
    EXPECT_EQ(replies.list[0].status, c.expected);
    EXPECT_TRUE(closesConnection(replies.list[0])) << replies.list[0].head;
    // repliesIn stops silently at bytes that do not form a whole reply, so a count of 1 alone
    // would miss a truncated second answer; the consumed length shows it.
    EXPECT_EQ(replies.consumed, received->size()) << "bytes after the answer";
}

// An unknown coding gives 501 when alone but 400 beside a Content-Length. 18446744073709551616 is
// 2^64, one more than 64 bits hold. Rows with a NUL pass an explicit length (10 and 8 bytes),
// since a plain literal would end at the NUL. Each extension of 4000 bytes makes a line of 4001,
// within 4 KiB, so it is the sum of the five, 20000, that is refused. The GET with length 200000
// sends no body, only the canary behind its head, so the refusal has to come from the announced
// length.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRequests,
    ::testing::Values(
        // Transfer-Encoding: the only coding known is a single "chunked".
        Refused{"te chunk beside content length", post("Transfer-Encoding: chunk\r\nContent-Length: 3\r\n", "abc"),
                400},
        Refused{"te xchunked beside content length",
                post("Transfer-Encoding: xchunked\r\nContent-Length: 3\r\n", "abc"), 400},
        Refused{"te unknown coding beside content length",
                post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc"), 400},
        Refused{"te chunked beside content length", post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "abc"),
                400},
        Refused{"te chunk alone", post("Transfer-Encoding: chunk\r\n", "0\r\n\r\n"), 501},
        Refused{"te xchunked alone", post("Transfer-Encoding: xchunked\r\n", "0\r\n\r\n"), 501},
        Refused{"te identity", post("Transfer-Encoding: identity\r\n", "0\r\n\r\n"), 501},
        Refused{"te unknown coding before chunked", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501},
        Refused{"te final coding not chunked", post("Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"), 501},
        Refused{"te chunked twice in one field", post("Transfer-Encoding: chunked,chunked\r\n", "0\r\n\r\n"), 400},
        Refused{"te chunked in two fields",
                post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400},
        Refused{"te chunked then a non ascii byte", post("Transfer-Encoding: chunked\xff\r\n", "0\r\n\r\n"), 400},
        Refused{"te chunked with a parameter", post("Transfer-Encoding: chunked;q=1\r\n", "0\r\n\r\n"), 400},
        Refused{"te empty list element", post("Transfer-Encoding: ,chunked\r\n", "0\r\n\r\n"), 400},
        Refused{"te empty value", post("Transfer-Encoding:\r\n", "0\r\n\r\n"), 400},
        Refused{"te on http 1.0", post("Transfer-Encoding: chunked\r\n", "0\r\n\r\n", "HTTP/1.0"), 400},
        // Content-Length: one field, one value, digits only.
        Refused{"cl list of equal values", post("Content-Length: 1000,1000\r\n"), 400},
        Refused{"cl list of two values", post("Content-Length: 3, 4\r\n", "abcd"), 400},
        Refused{"cl two equal fields", post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), 400},
        Refused{"cl two different fields", post("Content-Length: 3\r\nContent-Length: 0\r\n", "abc"), 400},
        Refused{"cl plus sign", post("Content-Length: +3\r\n", "abc"), 400},
        Refused{"cl minus sign", post("Content-Length: -1\r\n"), 400},
        Refused{"cl white space inside", post("Content-Length: 1 0\r\n", "abcdefghij"), 400},
        Refused{"cl hex", post("Content-Length: 0x3\r\n", "abc"), 400},
        Refused{"cl overflow", post("Content-Length: 18446744073709551616\r\n"), 400},
        Refused{"cl empty", post("Content-Length:\r\n"), kClosed},
        // Field lines.
        Refused{
            "te folded into the previous field",
            "POST /noext HTTP/1.1\r\nHost: test.local\r\n Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
            400},
        Refused{"cl folded into the previous field",
                "POST /noext HTTP/1.1\r\nHost: test.local\r\n Content-Length: 3\r\n\r\nabc", 400},
        Refused{"tab folded line", "GET /noext HTTP/1.1\r\nHost: test.local\r\nX-A: 1\r\n\tmore\r\n\r\n", 400},
        Refused{"cl with white space before it beside a plain one",
                "POST /noext HTTP/1.1\r\nHost: test.local\r\n Content-Length: 0\r\nContent-Length: 3\r\n\r\nabc", 400},
        Refused{"white space before the first field", "GET /noext HTTP/1.1\r\n Host: test.local\r\n\r\n", 400},
        Refused{"space between name and colon", post("Content-Length : 3\r\n", "abc"), 400},
        Refused{"tab between name and colon", post("Transfer-Encoding\t: chunked\r\n", "0\r\n\r\n"), 400},
        Refused{"content_length with underscore", post("Content_Length: 3\r\n", "abc"), 400},
        Refused{"transfer_encoding with underscore", post("transfer_encoding: chunked\r\n", "0\r\n\r\n"), 400},
        Refused{"name not a token", get("/noext", "X@Y: 1\r\n"), 400},
        Refused{"name with a non ascii byte", get("/noext", "X-\xe4: 1\r\n"), 400},
        Refused{"empty name", get("/noext", ": 1\r\n"), 400},
        Refused{"nul in a value", get("/noext", std::string("X-A: a\0b\r\n", 10)), 400},
        Refused{"nul in a name", get("/noext", std::string("X\0A: 1\r\n", 8)), 400},
        Refused{"control byte in a value", get("/noext", "X-A: a\x01\r\n"), 400},
        Refused{"bare cr in a value", get("/noext", "X-A: a\rb\r\n"), 400},
        Refused{"bare lf in a value", get("/noext", "X-A: a\nb\r\n"), 400},
        Refused{"bare lf ends a field", "GET /noext HTTP/1.1\r\nHost: test.local\n\r\n", 400},
        Refused{"bare lf ends the request line", "GET /noext HTTP/1.1\nHost: test.local\n\n", 400},
        Refused{"bare cr in the request line", "GET /no\rext HTTP/1.1\r\nHost: test.local\r\n\r\n", 400},
        Refused{"bare cr after the version", "GET /noext HTTP/1.1\rHost: test.local\r\n\r\n", 400},
        // Chunked bodies.
        Refused{"chunk size not hex", chunkedPost("zz\r\nhello\r\n0\r\n\r\n"), 400},
        Refused{"chunk size of 17 digits", chunkedPost("00000000000000005\r\nhello\r\n0\r\n\r\n"), 400},
        Refused{"chunk size overflow", chunkedPost("1ffffffffffffffff\r\nhello\r\n0\r\n\r\n"), 400},
        Refused{"chunk size beyond the body limit", chunkedPost("ffffffff\r\nhello\r\n"), 400},
        Refused{"chunk line over 4 KiB", chunkedPost(chunkWithExtension(4096) + "0\r\n\r\n"), 400},
        Refused{"chunk extensions over their total",
                chunkedPost(chunkWithExtension(4000) + chunkWithExtension(4000) + chunkWithExtension(4000) +
                            chunkWithExtension(4000) + chunkWithExtension(4000) + "0\r\n\r\n"),
                400},
        Refused{"chunk extension not a token", chunkedPost("5;@\r\nhello\r\n0\r\n\r\n"), 400},
        Refused{"no crlf after chunk data", chunkedPost("5\r\nhelloXX0\r\n\r\n"), 400},
        Refused{"bare lf after chunk data", chunkedPost("5\r\nhello\n0\r\n\r\n"), 400},
        Refused{"trailer over the fields limit", chunkedPost(trailerOf(16001)), 431},
        // A body the server will not use is still framed: too large, it is refused.
        Refused{"get with a body beyond the file limit", get("/noext", "Content-Length: 200000\r\n"), 400},
        // Request targets.
        Refused{"get asterisk", "GET * HTTP/1.1\r\nHost: test.local\r\n\r\n", 400},
        Refused{"absolute form with another scheme", get("ftp://test.local/noext"), 400},
        Refused{"absolute form with user information", get("http://user@test.local/noext"), 400},
        Refused{"absolute form without a host", get("http:///noext"), 400},
        Refused{"options asterisk nobody takes", "OPTIONS * HTTP/1.1\r\nHost: test.local\r\n\r\n", kClosed},
        // Not HTTP at all: closed without an answer.
        Refused{"method not a token", "G(T /noext HTTP/1.1\r\nHost: test.local\r\n\r\n", kClosed},
        Refused{"lower case version", "GET /noext http/1.1\r\nHost: test.local\r\n\r\n", kClosed},
        Refused{"text after the version", "GET /noext HTTP/1.1 x\r\nHost: test.local\r\n\r\n", kClosed},
        Refused{"line without a colon", get("/noext", "X-A 1\r\n"), kClosed},
        Refused{"control byte in the target", "GET /no\x01xt HTTP/1.1\r\nHost: test.local\r\n\r\n", kClosed}),
    [](const auto& info) { return caseName(info.param.name); });

struct Accepted {
    const char* name;
    std::string bytes;
    int status;
    std::string body;
};
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedRequests : public FramingServer, public ::testing::WithParamInterface<Accepted> {};

// Both requests go out together and the replies are read in order, so the second can only be right
// if the first body was consumed to its last byte.
TEST_P(AcceptedRequests, ServedAndTheCanaryAfterIt) {
    const Accepted& c = GetParam();
    LoopbackClient s(port());
    // Unlike in the refused table, a failed send is an error here, because the connection has to
    // stay open for the canary.
    ASSERT_TRUE(s.send(c.bytes + kCanary));
    // A reply to HEAD may state a length yet has no body; unless the reader knows the method, it
    // could take the canary's answer for that body.
    auto first = s.read(c.bytes.starts_with("HEAD ") ? ReplyTo::headRequest : ReplyTo::request);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, c.status);
    EXPECT_EQ(first->body, c.body);
    auto canary = s.read();
    ASSERT_TRUE(canary);
    EXPECT_EQ(canary->body, "CANARY");
}

// Byte i holds i % 251, so a prefix of 3 is the bytes 0, 1, 2, and byte 251 would be 0 again. The
// string is built by length, since its first byte is NUL.
std::string offsetPrefix(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
}

// Some rows are the passing side of a refused one: a chunk line of 4096 bytes against 4097, 16
// size digits against 17, a trailer of 16000 bytes against 16001. In the GET rows with a body, a
// "hello" left unread would run into the canary's request line. The range 0-2 includes both ends,
// hence 3 bytes with status 206.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedRequests,
    ::testing::Values(
        Accepted{"get with a length framed body", get("/noext", "Content-Length: 5\r\n") + "hello", 200, "plain"},
        Accepted{"get with a chunked body", get("/noext", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n",
                 200, "plain"},
        Accepted{
            "head with a chunked body",
            "HEAD /noext HTTP/1.1\r\nHost: test.local\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            200, ""},
        Accepted{"chunked in any letter case with white space",
                 post("Transfer-Encoding: \t CHUNKED \r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, "plain"},
        Accepted{"cl with white space and leading zeros", post("Content-Length:\t 0005 \r\n", "hello"), 200, "plain"},
        Accepted{"chunk extensions", chunkedPost("5;name=value;x\r\nhello\r\n0;last=\"q\"\r\n\r\n"), 200, "plain"},
        Accepted{"chunk line of exactly 4 KiB", chunkedPost(chunkWithExtension(4095) + "0\r\n\r\n"), 200, "plain"},
        Accepted{"chunk size of 16 digits", chunkedPost("0000000000000005\r\nhello\r\n0\r\n\r\n"), 200, "plain"},
        Accepted{"trailer", chunkedPost("5\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n"), 200, "plain"},
        Accepted{"trailer of exactly the fields limit", chunkedPost(trailerOf(16000)), 200, "plain"},
        Accepted{"non ascii bytes in a value", get("/noext", "X-Name: caf\xc3\xa9\r\n"), 200, "plain"},
        Accepted{"absolute form", get("http://test.local/noext"), 200, "plain"},
        Accepted{"absolute form with port and query", get("HTTPS://test.local:8833/a.txt?x=1", "Range: bytes=0-2\r\n"),
                 206, offsetPrefix(3)},
        Accepted{"absolute form without a path", get("http://test.local"), 200, "<h1>home</h1>"}),
    [](const auto& info) { return caseName(info.param.name); });

// The authority of an absolute-form target is the request's host, whatever the
// Host field says (RFC 9112 §3.2.2).
TEST_F(FramingServer, AbsoluteFormAuthorityReplacesTheHost) {
    // The authority and the Host field differ, so the log line shows which of the two was used.
    LoopbackClient s(port());
    ASSERT_TRUE(s.exchange("GET http://auth.example:81/noext HTTP/1.1\r\nHost: other.example\r\n\r\n"));
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test and the rest of
    // the log line is left open. The authority appears with its port, and the target is reduced to
    // its path.
    EXPECT_EQ(lines[0].rfind("SEND 127.0.0.1 > auth.example:81 \"GET /noext\" 5", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace kw::test
