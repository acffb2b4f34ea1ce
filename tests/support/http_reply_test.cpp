// The reply parser: each framing, replies cut anywhere, and framing faults.
#include <gtest/gtest.h>

#include "kw/test_support/http_reply.hpp"

namespace kw::test_support {
namespace {

using Outcome = ReplyParse::Outcome;

// One framing to test, with the result expected for the first reply in bytes.
struct Framed {
    const char* name;
    std::string bytes;  // one reply, then the start of the next
    ReplyTo to;
    int status;
    std::string body;
    std::size_t length;  // bytes of the first reply
};

// Follows each reply under test, so a parser that reads past the end gets a wrong body or length.
const std::string kNext = "HTTP/1.1 200 OK\r\n";

TEST(HttpReply, EachFramingEndsWhereTheReplyEnds) {
    // The blanks around spaced must go from the header value but stay in the raw head.
    const std::string lengthReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  spaced \r\n\r\nhello";
    // Covers a chunk extension, a hexadecimal size, a trailer field and a coding list in mixed
    // case. The chunks hold 5 and A, which is 10, bytes: 15 in all.
    const std::string chunkedReply =
        "HTTP/1.1 201 Created\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
        "5;ext=1\r\nhello\r\nA\r\n, chunked!\r\n0\r\nX-Trailer: t\r\n\r\n";
    // Announces 99 bytes that never come. A parser that believed it would report incomplete.
    const std::string headReply = "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n";
    const std::string notModified = "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n";
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const Framed cases[] = {
        {"length", lengthReply + kNext, ReplyTo::request, 200, "hello", lengthReply.size()},
        {"chunked", chunkedReply + kNext, ReplyTo::request, 201, "hello, chunked!", chunkedReply.size()},
        {"head", headReply + kNext, ReplyTo::headRequest, 200, "", headReply.size()},
        {"304", notModified + kNext, ReplyTo::request, 304, "", notModified.size()},
        {"100", interim + kNext, ReplyTo::request, 100, "", interim.size()},
    };
    for (const Framed& c : cases) {
        ReplyParse whole = parseReply(c.bytes, c.to);
        ASSERT_EQ(whole.outcome, Outcome::complete) << c.name;
        EXPECT_EQ(whole.reply.status, c.status) << c.name;
        EXPECT_EQ(whole.reply.body, c.body) << c.name;
        EXPECT_EQ(whole.consumed, c.length) << c.name;
        // Every shorter prefix has to be incomplete and not invalid, because a reader that gets
        // the reply in pieces would otherwise give up too early.
        for (std::size_t cut = 0; cut < c.length; ++cut)
            EXPECT_EQ(parseReply(std::string_view(c.bytes).substr(0, cut), c.to).outcome, Outcome::incomplete)
                << c.name << " cut at " << cut;
    }
    // Called without the other arguments, which must mean an ordinary request on a connection
    // still open.
    ReplyParse plain = parseReply(lengthReply);
    EXPECT_EQ(plain.reply.reason, "OK");
    EXPECT_EQ(plain.reply.head, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  spaced \r\n");
    EXPECT_EQ(plain.reply.findHeader("x-a"), "spaced");
    EXPECT_EQ(plain.reply.findHeader("x-b"), std::nullopt);
    EXPECT_EQ(plain.reply.header("x-b"), "");
    EXPECT_EQ(parseReply(chunkedReply).reply.header("x-trailer"), "t");
}

TEST(HttpReply, BodyWithoutLengthEndsAtTheClose) {
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end";
    // With neither a length nor chunks, only the close shows that the body has ended, so the same
    // bytes are incomplete before it.
    EXPECT_EQ(parseReply(reply).outcome, Outcome::incomplete);
    ReplyParse closed = parseReply(reply, ReplyTo::request, true);
    ASSERT_EQ(closed.outcome, Outcome::complete);
    EXPECT_EQ(closed.reply.body, "until the end");
    EXPECT_EQ(closed.consumed, reply.size());
    // The close does not complete a counted body: 5 of the 9 bytes have arrived.
    EXPECT_EQ(parseReply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", ReplyTo::request, true).outcome,
              Outcome::incomplete);
}

TEST(HttpReply, FramingFaultsAreInvalid) {
    // The first three break the status line, the next two a field line, three more the
    // Content-Length, and the last two the chunks. The 2 before abc is one byte short.
    for (const char* bytes : {
             "HTTP/2 200 OK\r\n\r\n",
             "HTTP/1.1 20x OK\r\n\r\n",
             "HTTP/1.1 2000 OK\r\n\r\n",
             "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
             "HTTP/1.1 200 OK\r\n: no name\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n1x",
             "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         })
        EXPECT_EQ(parseReply(bytes).outcome, Outcome::invalid) << bytes;
}

}  // namespace
}  // namespace kw::test_support
