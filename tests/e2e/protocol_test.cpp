// The listener's protocol handling over real sockets: keep-alive, pipelining,
// limits, invalid input, bodies, providers, counters and descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <dirent.h>
#include <set>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;

class Protocol : public ServerTest {};

TEST_F(Protocol, KeepAliveCarriesManyRequests) {
    LoopbackClient c(port());
    for (int i = 0; i < 5; ++i) {
        auto r = c.exchange(requestHead("/noext"));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->body, "plain");
        // HTTP/1.1 connections persist by default, so the server is expected to add no Connection
        // header.
        EXPECT_FALSE(r->findHeader("connection"));
    }
    // A total of one proves that the five requests really shared a connection.
    EXPECT_EQ(server->counters().connectionsTotal, 1);
}

TEST_F(Protocol, PipelinedRequestsAnswerInOrder) {
    LoopbackClient c(port());
    // All four requests leave in one send, before any answer is read. The range 0-2 is inclusive
    // and so gives three bytes.
    ASSERT_TRUE(c.send(requestHead("/noext") + requestHead("/index.html") +
                       requestHead("/a.txt", "Range: bytes=0-2\r\n") + requestHead("/cache/c.txt")));
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        auto r = c.read();
        ASSERT_TRUE(r) << i;
        bodies.push_back(r->body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"plain", "<h1>home</h1>", offsetBytes(3), "cached"}));
}

// Many one-block answers queued behind a client that does not read yet: the
// socket buffer fills, sends go partial, and every answer must still arrive
// whole and in order.
TEST_F(Protocol, PipelinedBlocksSurviveAFullSocketBuffer) {
    // Odd requests get 64000 bytes and even ones 1000, so the bodies add up to 200 * 64000 + 200 *
    // 1000 = 13,000,000 bytes.
    site.write("res/block.bin", offsetBytes(64000));
    LoopbackClient c(port());
    std::string requests;
    for (int i = 0; i < 400; ++i) requests += requestHead(i % 2 ? "/block.bin" : "/a.txt");
    ASSERT_TRUE(c.send(requests));
    // The pause gives the server time to run into the full buffer before the first read drains it.
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 400; ++i) {
        auto r = c.read();
        ASSERT_TRUE(r) << i;
        // Comparing inside ASSERT_TRUE keeps a failure from printing two bodies of up to 64000
        // bytes.
        ASSERT_TRUE(r->body == offsetBytes(i % 2 ? 64000 : 1000)) << i;
    }
}

TEST_F(Protocol, RequestSentOneByteAtATime) {
    LoopbackClient c(port());
    std::string request = requestHead("/a.txt", "Range: bytes=1-4\r\nUser-Agent: slow\r\n");
    // The request may reach the server cut at any place, even inside a CRLF or the closing blank
    // line, so its parser has to keep its state between reads.
    for (char ch : request) ASSERT_TRUE(c.send(std::string_view(&ch, 1)));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    // Offsets 1 to 4 inclusive: offsetBytes(5) holds 0 to 4, and substr(1) drops the 0.
    EXPECT_EQ(r->body, offsetBytes(5).substr(1));
}

TEST_F(Protocol, ConnectionCloseAndHttp10AreHonoured) {
    {
        LoopbackClient c(port());
        auto r = c.exchange(requestHead("/noext", "Connection: close\r\n"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header("connection"), "close");
        // An empty string means closed with nothing after the answer; a connection left open gives
        // nullopt, which does not equal "".
        EXPECT_EQ(c.readUntilClosed(), "");
    }
    {
        LoopbackClient c(port());
        // HTTP/1.0 needs no Host header and closes by default, so without keep-alive the server
        // must close after the answer.
        auto r = c.exchange("GET /noext HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "plain");
        EXPECT_EQ(c.readUntilClosed(), "");
    }
    {
        LoopbackClient c(port());
        auto r = c.exchange("GET /noext HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header("connection"), "keep-alive");
        // This request no longer asks for keep-alive; getting an answer at all proves that the
        // previous one left the connection open.
        EXPECT_TRUE(c.exchange("GET /noext HTTP/1.0\r\n\r\n"));
    }
}

// bytes is a std::string because some inputs contain NULs, at which a C string would end.
struct BadInput {
    const char* name;
    std::string bytes;
};

class InvalidRequests : public ServerTest, public ::testing::WithParamInterface<BadInput> {};

// Each is closed without a single byte of response.
TEST_P(InvalidRequests, CloseWithoutResponse) {
    LoopbackClient c(port());
    // The result is ignored because the server may close while a long input is still being sent.
    c.send(GetParam().bytes);
    auto rest = c.readUntilClosed();
    ASSERT_TRUE(rest) << GetParam().name << ": still open";
    EXPECT_EQ(*rest, "") << GetParam().name;
}

// Bytes of a TLS greeting, with NULs in it, followed by text.
constexpr char kGarbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n";

// Builds a request whose header fields take valueSize + 19 bytes: 9 for the Host line, 8 for
// "X-Fill: " and 2 for the last CRLF. A value of 16000 thus makes 16019 bytes, just over the limit
// of 16000.
std::string longHeader(std::size_t valueSize) {
    return "GET /noext HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(valueSize, 'h') + "\r\n\r\n";
}

// The garbage is built from pointer and length to keep its NULs, less one for the terminator. The
// overlong request line has 5 + 128000 + 9 = 128014 characters. PUT and DELETE are well formed and
// fail only because no provider takes them for these paths.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidRequests,
    ::testing::Values(BadInput{"garbage", std::string(kGarbage, sizeof kGarbage - 1)},
                      BadInput{"binary zeros", std::string(64, '\0')}, BadInput{"no version", "GET /noext\r\n\r\n"},
                      BadInput{"bad version", "GET /noext HTTP/9.Z\r\n\r\n"},
                      BadInput{"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n"},
                      BadInput{"bad header line", "GET /noext HTTP/1.1\r\nHost x\r\n\r\n"},
                      BadInput{"bad content length", "POST /noext HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"},
                      BadInput{"request line over 128000",
                               "GET /" + std::string(128000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
                      BadInput{"header fields over 16000", longHeader(16000)},
                      BadInput{"header block beyond both limits", longHeader(200000)},
                      BadInput{"method nobody takes", "PUT /noext HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"},
                      BadInput{"delete", "DELETE /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "no version" becomes
        // no_version. Names must still differ after this replacement.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Protocol, LimitsAreCheckedSeparately) {
    // A request line near its own limit passes although it is far over the
    // header-field limit, and a header block near its limit passes too.
    LoopbackClient c(port());
    // The request line comes to 4 + 7 + 127000 + 9 = 127020 characters, under the limit of 128000.
    std::string longTarget = "/noext?" + std::string(127000, 'q');
    auto r = c.exchange("GET " + longTarget + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "plain");
    // The fields take 15019 bytes. Using the same connection also shows that the size of the first
    // request is not counted against the second.
    auto r2 = c.exchange(longHeader(15000));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "plain");
}

// Body bytes left unread would be parsed as the start of the next request, so each further
// exchange on this connection checks that the previous body was consumed exactly, with
// Content-Length and with chunks.
TEST_F(Protocol, SmallPostBodyIsReadAndIgnored) {
    LoopbackClient c(port());
    std::string body(5000, 'b');
    auto r = c.exchange("POST /noext HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "plain");
    auto chunked =
        c.exchange("POST /noext HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, "plain");
    EXPECT_TRUE(c.exchange(requestHead("/noext")));  // the connection is still in step
}

TEST_F(Protocol, OversizedPostIsRefusedAndClosed) {
    LoopbackClient c(port());
    std::string head = "POST /a.txt HTTP/1.1\r\nHost: test.local\r\nContent-Length: 200000\r\n\r\n";
    ASSERT_TRUE(c.send(head));
    c.send(std::string(200000, 'x'));  // the server may stop reading part-way
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "Status 400: Bad Request");
    EXPECT_EQ(r->header("connection"), "close");
    // Only the close matters here, not whether more bytes came before it.
    EXPECT_TRUE(c.readUntilClosed());
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);  // the SEND line of the check, then the refusal
    EXPECT_EQ(lines[1],
              "BAD! 127.0.0.1 > test.local \"POST /a.txt\" 0 REF \"\" AGENT \"\" > Content size exceeds "
              "128K limit (size=200000 bytes).");
}

TEST_F(Protocol, OversizedChunkedPostIsRefused) {
    LoopbackClient c(port());
    std::string chunk(100000, 'c');
    std::string req = "POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 186a0 is 100000 in hexadecimal. Each chunk alone stays below 128K and only their sum of
    // 200000 exceeds it, so the server has to add up the chunk sizes.
    for (int i = 0; i < 2; ++i) req += "186a0\r\n" + chunk + "\r\n";
    req += "0\r\n\r\n";
    c.send(req);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

TEST_F(Protocol, ExpectContinueGetsInterimAnswer) {
    LoopbackClient c(port());
    // The body is held back until the interim answer arrives, as a client using Expect does. A
    // server that waited for the body first would let the read below time out.
    ASSERT_TRUE(c.send("POST /noext HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = c.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.send("data"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "plain");
}

TEST_F(Protocol, ClientDisconnectWhileSendingIsLogged) {
    site.write("res/huge.bin", "");
    // 64 << 20 is 67108864 bytes, the total looked for in the log line below, and far more than
    // the socket buffers are expected to take in.
    std::filesystem::resize_file(site.root / "res/huge.bin", 64 << 20);  // sparse: cheap to make
    {
        LoopbackClient c(port());
        ASSERT_TRUE(c.send(requestHead("/huge.bin")));
        ASSERT_TRUE(c.read(ReplyTo::headRequest));  // the header arrived; the body is still flowing
    }                                               // closed with most of the file unsent
    std::vector<std::string> lines;
    // The server notices the disconnect on its own threads, so the log is polled for up to 200 *
    // 10 ms = 2 s.
    for (int i = 0; i < 200; ++i) {
        lines = logLines();
        if (lines.size() >= 2) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests for a prefix. How much was sent before the close varies, so only
    // the fixed start and the file's total size are compared.
    EXPECT_EQ(lines[1].rfind("ERR! 127.0.0.1 > test.local \"GET /huge.bin\" -", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("/67108864 bytes in "), std::string::npos) << lines[1];
}

TEST_F(Protocol, ScriptProviderAnswersDefaultJsonError) {
    LoopbackClient c(port());
    // The fixture's check accepts these by their first segment: "info.json" counts because the dot
    // ends the word "info".
    for (const char* target : {"/info.json", "/www/page.html", "/health"}) {
        auto r = c.exchange(requestHead(target));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, R"({"result":"error","msg":"parameter error"})");
        EXPECT_EQ(r->header("content-type"), "application/json;Charset=UTF-8");
        EXPECT_EQ(r->header("server"), "Kwelbrix/0.1");
    }
    // The script provider takes any method.
    auto put = c.exchange("PUT /www/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
}

TEST_F(Protocol, CountersFollowTheTraffic) {
    std::string request = requestHead("/a.txt");
    std::size_t received = 0;
    {
        LoopbackClient c(port());
        for (int i = 0; i < 3; ++i) {
            auto r = c.exchange(request);
            ASSERT_TRUE(r);
            // The 2 is for the blank line, which head leaves out; without it the sum would fall
            // short of bytesOut by two bytes an answer.
            received += r->head.size() + 2 + r->body.size();
        }
        EXPECT_EQ(server->counters().connections, 1);
    }
    // The close reaches the server asynchronously, so wait up to 200 * 5 ms = 1 s for it before
    // taking the final counters.
    for (int i = 0; i < 200 && server->counters().connections != 0; ++i) std::this_thread::sleep_for(5ms);
    auto counters = server->counters();
    EXPECT_EQ(counters.connections, 0);
    EXPECT_EQ(counters.requests, 3);
    EXPECT_EQ(counters.bytesIn, std::int64_t(3 * request.size()));
    EXPECT_EQ(counters.bytesOut, std::int64_t(received));
}

// A descriptor that fstat cannot examine, such as one closed in the meantime, counts as no socket.
bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Lists the process's open descriptors from /proc/self/fd. Reading the folder opens a descriptor
// of its own, which dirfd identifies so that it is left out; names starting with a dot are the
// folder entries "." and "..". The set is empty when the folder cannot be opened.
std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) fds.insert(std::atoi(e->d_name));
    ::closedir(dir);
    return fds;
}

// Remembers the descriptors the process had before the server started (some
// may be inherited from whoever runs the tests).
class Descriptors : public ServerTest {
protected:
    void SetUp() override {
        // This must run before the base SetUp, which starts the server; afterwards the server's
        // own descriptors would be in the set and go unchecked.
        before = openDescriptors();
        ServerTest::SetUp();
    }
    std::set<int> before;
};

TEST_F(Descriptors, EveryDescriptorOfTheServerIsCloseOnExec) {
    LoopbackClient c(port());
    // The blank line that ends the header block is missing, so the server keeps waiting for the
    // rest.
    ASSERT_TRUE(c.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n"));  // a connection in the middle of a request
    LoopbackClient sending(port());
    ASSERT_TRUE(sending.send(requestHead("/big.bin")));  // and one with an open file being sent
    // Waiting for the header makes sure that the server has accepted the connection and begun the
    // answer before the descriptors are listed.
    ASSERT_TRUE(sending.read(ReplyTo::headRequest));
    int sockets = 0, checked = 0;
    for (int fd : openDescriptors()) {
        if (before.count(fd)) continue;
        ++checked;
        if (isSocket(fd)) ++sockets;
        // readlink writes no terminator; the zeroed array and the size less one provide it.
        char target[256] = {};
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " -> " << target;
    }
    EXPECT_GE(sockets, 5);        // listener, two accepted sockets, two client sockets
    EXPECT_GT(checked, sockets);  // the I/O contexts' own descriptors are there too
}

}  // namespace
}  // namespace kw::test

namespace kw::test {
namespace {

// The two limits, shortened, at their exact boundaries.
class ShortLimits : public ServerTest {
protected:
    // ServerTest::SetUp calls this before it starts the server, so the short limits hold from the
    // first connection.
    void configure(kw::server::HttpServerOptions& options) override {
        options.limits.maxRequestLine = 100;
        options.limits.maxHeaderFields = 60;
    }
};

// A request whose request line ("GET /noext?qqq HTTP/1.1") has `lineLength`
// characters and whose header fields take `fieldsLength` bytes with their CRLFs.
std::string sizedRequest(std::size_t lineLength, std::size_t fieldsLength) {
    // The fixed parts take 11 + 9 = 20 characters, so a line of 100 gets 80 q's. lineLength must
    // be at least 20, or the unsigned subtraction wraps round.
    std::string line = "GET /noext?" + std::string(lineLength - 20, 'q') + " HTTP/1.1";
    std::string host = "Host: x\r\n";                                              // 9 bytes
    // For 30 bytes of fields the value gets 30 - 9 - 7 = 14 characters. fieldsLength must be at
    // least 16.
    std::string fill = "X-F: " + std::string(fieldsLength - 9 - 7, 'v') + "\r\n";  // 7 + n bytes
    return line + "\r\n" + host + fill + "\r\n";
}

TEST_F(ShortLimits, ExactBoundaries) {
    struct Case {
        std::size_t line, fields;
        bool served;
    };
    // Both limits are inclusive: 100 and 60 pass, 101 and 61 do not. The last case has both at
    // their maximum, which shows that they are not counted together.
    for (const Case& c :
         {Case{100, 30, true}, Case{101, 30, false}, Case{40, 60, true}, Case{40, 61, false}, Case{100, 60, true}}) {
        // Each case needs its own connection, since a refused request closes it.
        LoopbackClient client(port());
        std::string request = sizedRequest(c.line, c.fields);
        // Guards the arithmetic of sizedRequest: the first CRLF must sit exactly at the intended
        // line length.
        ASSERT_EQ(request.find("\r\n"), c.line);
        ASSERT_TRUE(client.send(request));
        if (c.served) {
            auto r = client.read();
            ASSERT_TRUE(r) << c.line << "/" << c.fields;
            EXPECT_EQ(r->body, "plain");
        } else {
            EXPECT_EQ(client.readUntilClosed(), "") << c.line << "/" << c.fields;
        }
    }
}

}  // namespace
}  // namespace kw::test
