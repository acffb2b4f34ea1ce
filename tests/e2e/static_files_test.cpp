// Static files over a real socket: roots, index pages, content types, HEAD,
// every byte-range case and the hostile-path table.
#include <gtest/gtest.h>

#include "kw/test_support/loopback_client.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;

// Sends real HTTP requests to the server run by the ServerTest fixture and compares the replies,
// and in some tests the log, with exact expected values. Plain tests cover single behaviours,
// while three case tables feed parameterised suites for paths, byte ranges and escape attempts,
// where each table row becomes a test of its own. Every test opens its own client connection. The
// HEAD and range tests send a second request on the same connection, because a wrong body length
// would corrupt the reply that follows.
class StaticFiles : public ServerTest {};

TEST_F(StaticFiles, ServesFileWithItsHeaders) {
    LoopbackClient c(port());
    auto r = c.exchange(requestHead("/a.txt"));
    // The assertion ends the test when no reply came, so the lines below can dereference r.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, offsetBytes(1000));
    EXPECT_EQ(r->header("content-type"), "text/plain");
    EXPECT_EQ(r->header("content-length"), "1000");
    EXPECT_EQ(r->header("cache-control"), "max-age=3600");
    EXPECT_EQ(r->header("server"), "Kwelbrix/0.1");
    EXPECT_EQ(r->header("x-powered-by"), "Kwelbrix 0.1");
    EXPECT_FALSE(r->findHeader("access-control-allow-origin"));
    // One request must leave exactly one log line. The 1000 in it equals the Content-Length, and
    // the empty referrer and agent are still written, as empty quotes.
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SEND 127.0.0.1 > test.local \"GET /a.txt\" 1000 REF \"\" AGENT \"\" TYPE \"text/plain\"");
}

// One request target and its expected answer. The status is checked for every row; the two
// pointers may be null where a row has nothing to say about body or type.
struct PathCase {
    const char* target;
    int status;
    const char* body;         // expected body, or nullptr to skip
    const char* contentType;  // expected type, or nullptr to skip
};

class ServedPaths : public ServerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ServedPaths, Answer) {
    const PathCase& p = GetParam();
    LoopbackClient c(port());
    auto r = c.exchange(requestHead(p.target));
    ASSERT_TRUE(r) << p.target;
    EXPECT_EQ(r->status, p.status) << p.target;
    if (p.body) {
        EXPECT_EQ(r->body, p.body) << p.target;
    }
    if (p.contentType) {
        // A missing header becomes the text "(none)", so the failure message shows a readable
        // mismatch instead of an empty optional being dereferenced.
        EXPECT_EQ(r->findHeader("content-type").value_or("(none)"), p.contentType) << p.target;
    }
}

// "/docs" and "/docs/" both expect the index page itself with status 200, not a redirect. "/cache"
// is 404 although a file below it is served. "/IMG" reaches the same file as "/img", so letter
// case does not matter for that prefix.
INSTANTIATE_TEST_SUITE_P(RootsAndIndexPages, ServedPaths,
                         ::testing::Values(PathCase{"/", 200, "<h1>home</h1>", "text/html"},
                                           PathCase{"/index.html?x=1", 200, "<h1>home</h1>", "text/html"},
                                           PathCase{"/docs/", 200, "docs index", "text/html"},
                                           PathCase{"/docs", 200, "docs index", "text/html"},
                                           PathCase{"/img/p.png", 200, "PNG-BYTES", "image/png"},
                                           PathCase{"/IMG/p.png", 200, "PNG-BYTES", "image/png"},
                                           PathCase{"/cache/c.txt", 200, "cached", "text/plain"},
                                           PathCase{"/cache", 404, "Status 404: File not found", nullptr},
                                           PathCase{"/noext", 200, "plain", "application/octet-stream"},
                                           PathCase{"/a+b.txt", 200, "plus", nullptr},
                                           PathCase{"/space%20name.txt", 200, "space", nullptr},
                                           PathCase{"/%E4%B8%AD.txt", 200, "utf8 name", nullptr},
                                           PathCase{"/link.txt", 200, "through a link", nullptr},
                                           PathCase{"/missing.txt", 404, "Status 404: File not found", nullptr},
                                           PathCase{"/docs/missing/", 404, "Status 404: File not found", nullptr},
                                           PathCase{"/self/SrvConfig.ini", 403, "Status 403: Forbidden", nullptr},
                                           PathCase{"/self", 403, "Status 403: Forbidden", nullptr},
                                           PathCase{"/WWW/page.html", 404, "Status 404: File not found", nullptr}));

// A file of zero bytes is still a 200 with an explicit length of 0, but unlike /a.txt it carries
// neither a type nor a cache lifetime.
TEST_F(StaticFiles, EmptyFileHasNoTypeOrCacheHeaders) {
    LoopbackClient c(port());
    auto r = c.exchange(requestHead("/empty.txt"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-length"), "0");
    EXPECT_FALSE(r->findHeader("content-type"));
    EXPECT_FALSE(r->findHeader("cache-control"));
}

TEST_F(StaticFiles, HeadSendsHeadersOnlyAndKeepsTheConnection) {
    LoopbackClient c(port());
    // A HEAD reply announces a Content-Length without sending that body, so the client is told
    // which kind of reply to expect; otherwise it would wait for bytes that never come.
    auto head = c.exchange(requestHead("/big.bin", "Range: bytes=0-9\r\n", "HEAD"), ReplyTo::headRequest);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);  // HEAD ignores the range
    // This is the full file size, 1048576 + 123 = 1048699, not the 10 bytes the range asked for.
    EXPECT_EQ(head->header("content-length"), std::to_string((1 << 20) + 123));
    // The next answer on the same connection starts right after the header block.
    auto next = c.exchange(requestHead("/index.html"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "<h1>home</h1>");
}

TEST_F(StaticFiles, LargeFileArrivesByteForByte) {
    LoopbackClient c(port());
    auto r = c.exchange(requestHead("/big.bin"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte each.
    EXPECT_TRUE(r->body == offsetBytes((1 << 20) + 123));
    // Both ends of a range are inclusive: 999999 - 100000 + 1 = 900000 bytes, which lies wholly
    // inside the file and so is not shortened.
    auto part = c.exchange(requestHead("/big.bin", "Range: bytes=100000-999999\r\n"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_TRUE(part->body == offsetBytes((1 << 20) + 123).substr(100000, 900000));
}

// A Range header value and the slice of the 1000-byte file it must yield. The length is also the
// expected Content-Length, so the 416 rows use 0 and expect an empty body.
struct RangeCase {
    const char* range;
    int status;
    const char* contentRangeLine;  // exact header line expected in the head, or nullptr for none
    std::size_t start;
    std::size_t length;
};

class Ranges : public ServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, OnThousandByteFile) {
    const RangeCase& rc = GetParam();
    LoopbackClient c(port());
    // The value goes into the header unchanged, so odd spacing such as in " Bytes = 5 - 9 "
    // reaches the server's parser.
    auto r = c.exchange(requestHead("/a.txt", std::string("Range: ") + rc.range + "\r\n"));
    ASSERT_TRUE(r) << rc.range;
    EXPECT_EQ(r->status, rc.status) << rc.range;
    EXPECT_EQ(r->body, offsetBytes(1000).substr(rc.start, rc.length)) << rc.range;
    EXPECT_EQ(r->header("content-length"), std::to_string(rc.length)) << rc.range;
    if (rc.contentRangeLine) {
        // Searching the raw head with a line break on both sides checks the whole line, including
        // the letter case of the name: the suffix forms expect CONTENT-RANGE, the others
        // Content-Range.
        EXPECT_NE(r->head.find(std::string("\r\n") + rc.contentRangeLine + "\r\n"), std::string::npos)
            << rc.range << "\n"
            << r->head;
    } else {
        // This covers the full 200 answers and also the reversed range "bytes=20-10", whose 416
        // carries no such line.
        EXPECT_FALSE(r->findHeader("content-range")) << rc.range;
    }
    // Still usable afterwards: the framing was right.
    auto next = c.exchange(requestHead("/noext"));
    ASSERT_TRUE(next) << rc.range;
    EXPECT_EQ(next->body, "plain");
}

// A suffix counts from the end: "-100" gives 900-999, and "-5000" is cut to the whole file. An end
// past the file is cut to 999, while a start at 1000 or later is a 416. An unknown unit, "-0" or a
// bare "-" is ignored and answered with 200. Of several ranges only the first is served. An
// unreadable start counts as 0, and an unreadable or absent end as the last byte.
INSTANTIATE_TEST_SUITE_P(
    AllForms, Ranges,
    ::testing::Values(RangeCase{"bytes=0-", 206, "Content-Range: bytes 0-999/1000", 0, 1000},
                      RangeCase{"bytes=0-0", 206, "Content-Range: bytes 0-0/1000", 0, 1},
                      RangeCase{"bytes=10-19", 206, "Content-Range: bytes 10-19/1000", 10, 10},
                      RangeCase{"bytes=990-2000", 206, "Content-Range: bytes 990-999/1000", 990, 10},
                      RangeCase{"bytes=999-999", 206, "Content-Range: bytes 999-999/1000", 999, 1},
                      RangeCase{"bytes=-100", 206, "CONTENT-RANGE: bytes 900-999/1000", 900, 100},
                      RangeCase{"bytes=-5000", 206, "CONTENT-RANGE: bytes 0-999/1000", 0, 1000},
                      RangeCase{"bytes=-0", 200, nullptr, 0, 1000}, RangeCase{"bytes=-", 200, nullptr, 0, 1000},
                      RangeCase{"bytes=1500-", 416, "Content-Range: bytes */1000", 0, 0},
                      RangeCase{"bytes=1000-1200", 416, "Content-Range: bytes */1000", 0, 0},
                      RangeCase{"bytes=20-10", 416, nullptr, 0, 0}, RangeCase{"items=0-10", 200, nullptr, 0, 1000},
                      RangeCase{"bytes", 200, nullptr, 0, 1000},
                      RangeCase{" Bytes = 5 - 9 ", 206, "Content-Range: bytes 5-9/1000", 5, 5},
                      RangeCase{"bytes=0-10,20-30", 206, "Content-Range: bytes 0-10/1000", 0, 11},
                      RangeCase{"bytes=abc-9", 206, "Content-Range: bytes 0-9/1000", 0, 10},
                      RangeCase{"bytes=5-abc", 206, "Content-Range: bytes 5-999/1000", 5, 995},
                      RangeCase{"bytes=5", 206, "Content-Range: bytes 5-999/1000", 5, 995}));

TEST_F(StaticFiles, RangeIsLoggedAsPart) {
    LoopbackClient c(port());
    ASSERT_TRUE(c.exchange(requestHead("/a.txt", "Range: bytes=-100\r\nReferer: http://x/\r\nUser-Agent: t/1\r\n")));
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The 1000 is the size of the file, not of the 100 bytes sent. The log keeps the range as
    // requested and adds the resolved one in brackets: 1000 - 100 = 900 up to 999.
    EXPECT_EQ(lines[0],
              "PART"  // the log line's verb for a range answer
              " 127.0.0.1 > test.local \"GET /a.txt\" 1000 RANGE \"bytes=-100\" (bytes 900-999/1000) "
              "REF \"http://x/\" AGENT \"t/1\" TYPE \"text/plain\"");
}

// There is no expected body here: a reply must have this status and must not contain the marker
// text.
struct HostileCase {
    const char* target;
    int status;
};

class HostilePaths : public ServerTest, public ::testing::WithParamInterface<HostileCase> {};

// None of these may reach a file outside its root; the fixture's files outside
// the roots all contain "SECRET".
TEST_P(HostilePaths, NeverLeaveTheRoot) {
    const HostileCase& h = GetParam();
    LoopbackClient c(port());
    ASSERT_TRUE(c.send(requestHead(h.target)));
    auto r = c.read();
    if (!r) return;  // closing without an answer is also safe
    EXPECT_EQ(r->status, h.status) << h.target;
    EXPECT_EQ(r->body.find("SECRET"), std::string::npos) << h.target;
}

// Targets that climb with ".." after one round of percent-decoding expect 403, with a backslash
// counting as a separator; so do those with a %00. Overlong UTF-8 forms such as %c0%ae must not be
// taken for a dot, and %252e decodes once to the literal text %2e, so these are merely names that
// do not exist: 404.
INSTANTIATE_TEST_SUITE_P(
    Table, HostilePaths,
    ::testing::Values(HostileCase{"/../SrvConfig.ini", 403}, HostileCase{"/../secret.txt", 403},
                      HostileCase{"/%2e%2e/secret.txt", 403}, HostileCase{"/%2E%2E/secret.txt", 403},
                      HostileCase{"/.%2e/secret.txt", 403}, HostileCase{"/%2e./secret.txt", 403},
                      HostileCase{"/..%2fsecret.txt", 403}, HostileCase{"/..%2Fsecret.txt", 403},
                      HostileCase{"/..%5csecret.txt", 403}, HostileCase{"/..\\secret.txt", 403},
                      HostileCase{"/docs\\..\\..\\secret.txt", 403}, HostileCase{"//..//secret.txt", 403},
                      HostileCase{"/docs/../../secret.txt", 403}, HostileCase{"/./../secret.txt", 403},
                      HostileCase{"/%00../secret.txt", 403}, HostileCase{"/a.txt%00.html", 403},
                      HostileCase{"/%c0%ae%c0%ae/secret.txt", 404}, HostileCase{"/%e0%80%ae%e0%80%ae/secret.txt", 404},
                      HostileCase{"/%c0%af../secret.txt", 404}, HostileCase{"/../resources/secret.txt", 403},
                      HostileCase{"/../res/../resources/secret.txt", 403}, HostileCase{"/IMG/../secret.txt", 403},
                      HostileCase{"/img/%2e%2e/%2e%2e/SrvConfig.ini", 403}, HostileCase{"/cache/../SrvConfig.ini", 403},
                      HostileCase{"/CACHE/..%2f..%2fSrvConfig.ini", 403}, HostileCase{"/Cache/%2E%2E/secret.txt", 403},
                      HostileCase{"/self/../secret.txt", 403}, HostileCase{"/RES/../../secret.txt", 403},
                      HostileCase{"/....//secret.txt", 403}, HostileCase{"/%252e%252e/secret.txt", 404}));

TEST_F(StaticFiles, DenyIsLogged) {
    LoopbackClient c(port());
    ASSERT_TRUE(c.exchange(requestHead("/%2e%2e/secret.txt")));
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The request appears as it was sent, still encoded, while the reason shows the decoded and
    // resolved path. One step up from the served root lands in site.root, so the expected path is
    // built from it.
    EXPECT_EQ(lines[0],
              "DENY 127.0.0.1 > test.local \"GET /%2e%2e/secret.txt\" 0 REF \"\" AGENT \"\" > "
              "Invalid FileName: \"" +
                  (site.root / "secret.txt").string() + "\".");
}

}  // namespace
}  // namespace kw::test
