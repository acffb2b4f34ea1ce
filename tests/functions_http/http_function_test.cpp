// HTTP against a server of the tests' own on loopback: the bytes each method puts
// on the wire, headers, redirects and cookies within a call, gzip, code pages, the
// three failure messages, time-outs, the response cap, cancel and deadline.
#include <chrono>
#include <thread>

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/zlib_stream.hpp"
#include "loopback_http_server.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

using namespace std::chrono_literals;

// The tests compare this text whole, so its spacing and the closing semicolon count. The four
// literals join with nothing between them, which is why the breaks fall right after a comma or a
// space.
constexpr char kParameterError[] =
    "ES:HTTP:Parameter error! format:http(url,params,headers,method JSON|SOAP|FILE|GET|POST|DELETE,"
    "timeout millisecond,requestCoding 65001|936,responseCoding 65001|936,encoding true|false,decoding "
    "true|false); example:http('http://127.0.0.1:8833/readme.txt','','','GET',10000,65001,65001,false,false);";
constexpr char kConnectionFailed[] = "ES:HTTP:Connection failed!";
// Expected for a time-out, for a connection closed without an answer and for a body shorter than
// its Content-Length.
constexpr char kReceiveFailed[] = "ES:HTTP:Receive failed,please extend the receive timeout!";

// The constructor is not explicit, so that result({server.url("/x")}) can build a call from a bare
// URL. The defaults make a valid GET, and a test changes just the fields it is about.
struct HttpCall {
    HttpCall(std::string url, std::string params = "") : url(std::move(url)), params(std::move(params)) {}
    std::string url, params, headers, method = "GET";
    int64_t timeout = 5000;
    int64_t requestCoding = 65001, responseCoding = 65001;
    bool encoding = false, decoding = false;
    // The order is the one the parameter message lists. ParameterErrorsAndMethodNames replaces
    // values by index and relies on it.
    std::vector<Value> args() const {
        return {T(url),           T(params),         T(headers),  T(method),  I(timeout),
                I(requestCoding), I(responseCoding), B(encoding), B(decoding)};
    }
};

class HttpFunction : public HttpModuleTest {
protected:
    explicit HttpFunction(const std::string& config = "") : HttpModuleTest(config) {}
    Outcome http(const HttpCall& c) { return call(u"HTTP", c.args()); }
    // The result text, or the message raised.
    std::string result(const HttpCall& c) {
        // Body and error share one string, so comparing with "ok" also shows that nothing was
        // raised, and a failed check prints the error itself.
        Outcome out = http(c);
        return out.raised ? out.error : out.text();
    }
};

// Answers every request with "ok".
void answerOk(const ReceivedRequest&, PeerConnection& peer) { peer.send(response(200, "ok")); }

TEST_F(HttpFunction, ParameterErrorsAndMethodNames) {
    LoopbackHttpServer server(answerOk);
    HttpCall ok{server.url("/")};
    std::vector<Value> args = ok.args();
    // Eight arguments instead of nine: the last one is not optional.
    EXPECT_EQ(call(u"HTTP", {args.begin(), args.end() - 1}).error, kParameterError);
    for (size_t i = 0; i < args.size(); ++i) {
        std::vector<Value> wrong = args;
        // Gives one argument at a time the wrong type: the texts (0 to 3) become the integer 1,
        // the integers and booleans (4 to 8) become the text "1". A numeric text is thus not
        // accepted as a number.
        wrong[i] = i == 0 ? I(1) : (args[i].isText() ? I(1) : T("1"));
        EXPECT_EQ(call(u"HTTP", wrong).error, kParameterError) << "argument " << i;
    }
    for (const char* method : {"get", "Get", "GET"}) {
        HttpCall c = ok;
        c.method = method;
        EXPECT_EQ(result(c), "ok") << method;
    }
    // PUT is a text and so passes the type check; an unsupported method has a message of its own.
    HttpCall put = ok;
    put.method = "PUT";
    EXPECT_EQ(result(put), "ES:HTTP:Invalid method,only JSON/SOAP/FILE/GET/POST/DELETE supported!");
    // 12345 has the right type but names no usable code page. This message comes without the
    // "ES:HTTP:" prefix.
    HttpCall badPage = ok;
    badPage.responseCoding = 12345;
    EXPECT_EQ(result(badPage), "Invalid code page");
    EXPECT_EQ(server.requests().size(), 3u);  // only the three GETs went out
}

// One row: the method, params and flags passed in, then what the server must have received. method
// is the name given to the function, so JSON and SOAP rows expect a request line with POST.
struct WireCase {
    const char* method;
    const char* params;
    bool encoding;
    int requestCoding;
    const char* requestLine;
    const char* contentType;
    const char* body;
};

TEST_F(HttpFunction, BytesOnTheWireByMethod) {
    // With the ANSI page at 936, the rows that expect %E4%B8%AD for 中 show that the bytes follow
    // requestCoding and not the ANSI page.
    kw::server::setAnsiCodePage(936);
    LoopbackHttpServer server(answerOk);
    // GET and DELETE put params in the query, where a space becomes %20 whatever encoding says.
    // Quotes around a pair make its & data (x&y gives x%26y), and a doubled quote inside stands
    // for one (%22). Blank params add no question mark. POST writes a form: a space is + and ~ is
    // %7E. With encoding true the value is escaped twice: the space becomes %20, then its percent
    // sign %25, giving %2520. POST drops a piece without "=", while GET keeps it.
    const WireCase cases[] = {
        {"GET", "a=1&b=x y", false, 65001, "GET /p?a=1&b=x%20y HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"GET", "a=1&b=x y", true, 65001, "GET /p?a=1&b=x%20y HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"GET", "a=&b=2&c", false, 65001, "GET /p?a=&b=2&c HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"GET", "\"a=x&y\"&\"q=say \"\"hi\"\"\"", false, 65001, "GET /p?a=x%26y&q=say%20%22hi%22 HTTP/1.1",
         "text/html; charset=utf-8;", ""},
        {"GET", "n=中~", false, 65001, "GET /p?n=%E4%B8%AD~ HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"GET", "n=中", false, 936, "GET /p?n=%D6%D0 HTTP/1.1", "text/html; charset=gbk;", ""},
        {"GET", "  ", false, 65001, "GET /p HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"DELETE", "id=7", false, 65001, "DELETE /p?id=7 HTTP/1.1", "text/html; charset=utf-8;", ""},
        {"POST", "a=x y&b=中", false, 65001, "POST /p HTTP/1.1", "application/x-www-form-urlencoded; charset=utf-8",
         "a=x+y&b=%E4%B8%AD"},
        {"POST", "a=x y", true, 65001, "POST /p HTTP/1.1", "application/x-www-form-urlencoded; charset=utf-8",
         "a=x%2520y"},
        {"POST", "a=1&junk&b=~", false, 65001, "POST /p HTTP/1.1", "application/x-www-form-urlencoded; charset=utf-8",
         "a=1&b=%7E"},
        {"POST", "no pairs", false, 65001, "POST /p HTTP/1.1", "application/x-www-form-urlencoded; charset=utf-8", ""},
        {"JSON", "{\"a\":\"中\"}", false, 65001, "POST /p HTTP/1.1", "application/json; charset=utf-8;",
         "{\"a\":\"中\"}"},
        {"json", "{\"a\":\"中\"}", false, 936, "POST /p HTTP/1.1", "application/json; charset=gbk;",
         "{\"a\":\"\xD6\xD0\"}"},
        {"SOAP", "<x>中</x>", false, 65001, "POST /p HTTP/1.1", "text/xml; charset=utf-8;", "<x>中</x>"},
    };
    for (const WireCase& c : cases) {
        HttpCall h{server.url("/p"), c.params};
        h.method = c.method;
        h.encoding = c.encoding;
        h.requestCoding = c.requestCoding;
        // ASSERT and not EXPECT: after a failed call lastRequest() could return the request of an
        // earlier row, and the checks below would compare the wrong bytes.
        ASSERT_EQ(result(h), "ok") << c.method << " " << c.params;
        ReceivedRequest req = server.lastRequest();
        EXPECT_EQ(req.requestLine, c.requestLine) << c.method << " " << c.params;
        EXPECT_EQ(req.header("Content-Type"), c.contentType) << c.method << " " << c.params;
        EXPECT_EQ(req.body, c.body) << c.method << " " << c.params;
        EXPECT_EQ(req.header("User-Agent"), "Kwelbrix/3.0");
        // A client that sends Expect: 100-continue waits for an interim answer before its body,
        // and this server does not send one by itself.
        EXPECT_FALSE(req.hasHeader("Expect"));
        // The string_view makes this a comparison of characters; two const char pointers would
        // compare addresses.
        EXPECT_EQ(req.hasHeader("SOAPAction"), std::string_view(c.method) == "SOAP");
    }
    // Works because the SOAP row is the last in the table. A row added after it would make back()
    // a request without this header.
    EXPECT_EQ(server.requests().back().header("SOAPAction"), "(Note: no value for this field);");
}

TEST_F(HttpFunction, RequestHeadersDecodedInTheAnsiCodePage) {
    kw::server::setAnsiCodePage(936);
    LoopbackHttpServer server(answerOk);
    HttpCall h{server.url("/h")};
    // The pairs cover an escaped space, two names that the function sets itself, a name repeated
    // in other case, an empty value and an escaped line break.
    h.headers =
        "Authorization=Bearer%20abc&User-Agent=x&X-Name=%D6%D0+1&Content-Type=text/plain&x-name=second"
        "&X-Empty=&X-Break=a%0D%0AInjected:%201";
    ASSERT_EQ(result(h), "ok");
    ReceivedRequest req = server.lastRequest();
    EXPECT_EQ(req.header("Authorization"), "Bearer abc");
    // User-Agent and Content-Type keep the function's own values; the pairs given for them have no
    // effect.
    EXPECT_EQ(req.header("User-Agent"), "Kwelbrix/3.0");
    EXPECT_EQ(req.header("Content-Type"), "text/html; charset=utf-8;");
    EXPECT_EQ(req.header("X-Name"), "second");  // the later pair of the name wins
    // header() returns "" for a missing header as well, so only hasHeader() shows that the empty
    // one was sent.
    EXPECT_TRUE(req.hasHeader("X-Empty"));
    EXPECT_EQ(req.header("X-Empty"), "");
    // CR and LF each become a space, hence the two spaces after "a". The rest stays inside this
    // value and does not start a header line of its own.
    EXPECT_EQ(req.header("X-Break"), "a  Injected: 1");
    EXPECT_FALSE(req.hasHeader("Injected"));

    // Sent alone this time, since x-name replaced it above. The bytes D6 D0 are read as 中 in page
    // 936 and arrive as UTF-8, and the + becomes a space.
    h.headers = "X-Name=%D6%D0+1";
    ASSERT_EQ(result(h), "ok");
    EXPECT_EQ(server.lastRequest().header("X-Name"), "中 1");
}

TEST_F(HttpFunction, FileMethodSendsMultipartParts) {
    LoopbackHttpServer server(answerOk);
    // The length 10 is given because the data holds a NUL byte, where a plain C string would end.
    writeFile("up/a.png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    // The path in file(...) starts at the test's root folder, so /up/a.png is the file written
    // above.
    HttpCall h{server.url("/f"), "photo=file(/up/a.png)&title=hi there"};
    h.method = "FILE";
    // Escapes the text field ("hi there" becomes hi%20there) but leaves the bytes of the file as
    // they are.
    h.encoding = true;
    ASSERT_EQ(result(h), "ok");
    ReceivedRequest req = server.lastRequest();
    std::string type = req.header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // Each part opens with two dashes and the boundary from the header; the closing line has two
    // more dashes after it.
    std::string boundary = "--" + type.substr(type.find('=') + 1);
    const std::string& body = req.body;
    EXPECT_NE(body.find(boundary +
                        "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.png\"\r\n"
                        "Content-Type: multipart/form-data\r\n\r\n" +
                        std::string("\x89PNG\r\n\x1a\n\0\x01", 10) + "\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhi%20there\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(boundary + "--"), std::string::npos);

    h.params = "photo=file(/up/missing.png)";
    EXPECT_EQ(result(h), "ES:HTTP:No file found /up/missing.png");
    h.params = "photo=file(/)";
    EXPECT_EQ(result(h), "ES:HTTP:Invalid filename!");
    // Still one request: both bad file names were refused before anything was sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpFunction, RedirectsAndCookiesWithinOneCall) {
    LoopbackHttpServer server([](const ReceivedRequest& req, PeerConnection& peer) {
        if (req.target == "/login") {
            peer.send(response(302, "", "Location: /me\r\nSet-Cookie: sid=abc123; Path=/\r\n", "Found"));
        } else if (req.target == "/me") {
            peer.send(response(200, "cookie:" + req.header("Cookie")));
        } else if (req.target.rfind("/loop", 0) == 0) {
            // Adds an x at each hop (/loop, /loopx, /loopxx), so no target repeats and only the
            // limit on redirects can end the chain.
            peer.send(response(302, "", "Location: " + req.target + "x\r\n", "Found"));
        } else {
            peer.send(response(404, "not here", "", "Not Found"));
        }
    });
    EXPECT_EQ(result({server.url("/login")}), "cookie:sid=abc123");
    EXPECT_EQ(result({server.url("/me")}), "cookie:");  // a new call keeps no cookie
    // A 404 is not a failure of the call; its body is the result like any other.
    EXPECT_EQ(result({server.url("/nothing")}), "not here");
    std::string tooMany = result({server.url("/loop")});
    EXPECT_EQ(tooMany.rfind("ES:HTTP:", 0), 0u);
    EXPECT_NE(tooMany.find("redirects"), std::string::npos) << tooMany;
    // In call order: /login and the /me it leads to, /me alone, /nothing, then six for /loop. A
    // new redirect limit changes the 6.
    EXPECT_EQ(server.requests().size(), 2u + 1 + 1 + 6);  // the first and five redirects
}

TEST_F(HttpFunction, ContentEncodingAndCodePages) {
    kw::server::setAnsiCodePage(936);
    const std::string gzipped = kw::server::zlibCompress("压缩 body", kw::server::ZCompressionLevel::Default, true);
    LoopbackHttpServer server([&](const ReceivedRequest& req, PeerConnection& peer) {
        // The coding is found within a list and in any case. The /br answer below shows the other
        // side: a coding that is not handled leaves the body as it came.
        if (req.target == "/gzip") peer.send(response(200, gzipped, "Content-Encoding: identity, GZip\r\n"));
        else if (req.target == "/br") peer.send(response(200, "raw", "Content-Encoding: br\r\n"));
        else if (req.target == "/broken") peer.send(response(200, "not gzip at all", "Content-Encoding: gzip\r\n"));
        else if (req.target == "/gbk") peer.send(response(200, "\xD6\xD0\xCE\xC4"));
        else if (req.target == "/bad-gbk") peer.send(response(200, "a\xFF\xD6"));
        else if (req.target == "/escaped") peer.send(response(200, "a+b%E4%B8%AD%zz"));
        else if (req.target == "/escaped-gbk") peer.send(response(200, "a+b%D6%D0"));
    });
    EXPECT_EQ(result({server.url("/gzip")}), "压缩 body");
    EXPECT_EQ(result({server.url("/br")}), "raw");
    std::string broken = result({server.url("/broken")});
    EXPECT_FALSE(broken.empty());
    EXPECT_NE(broken.rfind("ES:", 0), 0u) << broken;  // zlib's own message, not prefixed

    HttpCall gbk{server.url("/gbk")};
    gbk.responseCoding = 936;
    EXPECT_EQ(result(gbk), "中文");
    // The same bytes are not valid UTF-8: D6 opens a two-byte sequence and D0 cannot continue it.
    // The call fails instead of returning replacement characters.
    gbk.responseCoding = 65001;
    EXPECT_EQ(result(gbk), "No mapping for the Unicode character exists in the target multi-byte code page");
    // The body ends in D6, a lead byte with no second byte, so it is refused under 936 too.
    HttpCall badGbk{server.url("/bad-gbk")};
    badGbk.responseCoding = 936;
    EXPECT_EQ(result(badGbk), "No mapping for the Unicode character exists in the target multi-byte code page");

    HttpCall escaped{server.url("/escaped")};
    escaped.decoding = true;
    // The + turns into a space and the three escapes into one character, while %zz has no hex
    // digits and stays as written.
    EXPECT_EQ(result(escaped), "a b中%zz");
    escaped.responseCoding = 1252;  // the general rule: escapes read as UTF-8
    EXPECT_EQ(result(escaped), "a b中%zz");
    HttpCall escapedGbk{server.url("/escaped-gbk")};
    escapedGbk.decoding = true;
    // Here the escapes are read in the response's own page: D6 D0 is 中 in 936.
    escapedGbk.responseCoding = 936;
    EXPECT_EQ(result(escapedGbk), "a b中");
}

TEST_F(HttpFunction, TransferFailuresGiveTheDesignedMessages) {
    // A port that nobody listens on: take one from a listener that is gone.
    std::string closedUrl;
    {
        // The inner block matters: the server's destructor closes the listener before the call
        // below is made.
        LoopbackHttpServer gone(answerOk);
        closedUrl = gone.url("/");
    }
    EXPECT_EQ(result({closedUrl}), kConnectionFailed);

    LoopbackHttpServer server([](const ReceivedRequest& req, PeerConnection& peer) {
        if (req.target == "/slow") {
            std::this_thread::sleep_for(400ms);
            peer.send(response(200, "late"));
        } else if (req.target == "/after75ms") {
            std::this_thread::sleep_for(75ms);
            peer.send(response(200, "in time"));
        } else if (req.target == "/short") {
            // Promises 100 bytes and sends 9; the connection closes once the handler returns.
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
        } else if (req.target == "/stall") {
            // Part of the body arrives, then silence for 400 ms, longer than the 150 ms the call
            // allows. The part received is not returned as a result.
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
            std::this_thread::sleep_for(400ms);
        }
        // "/close": no answer at all
    });
    HttpCall slow{server.url("/slow")};
    slow.timeout = 150;
    EXPECT_EQ(result(slow), kReceiveFailed);
    slow.timeout = 50;  // raised to 100 ms: still too short for 400 ms, long enough for 75 ms
    EXPECT_EQ(result(slow), kReceiveFailed);
    HttpCall soon{server.url("/after75ms")};
    soon.timeout = 50;
    EXPECT_EQ(result(soon), "in time");
    slow.timeout = 3000;
    EXPECT_EQ(result(slow), "late");
    EXPECT_EQ(result({server.url("/close")}), kReceiveFailed);
    EXPECT_EQ(result({server.url("/short")}), kReceiveFailed);
    HttpCall stall{server.url("/stall")};
    stall.timeout = 150;
    EXPECT_EQ(result(stall), kReceiveFailed);

    // An unsupported scheme gets a prefixed message other than the connection one; the rest of its
    // wording is left open.
    std::string badUrl = result({"htp://127.0.0.1/"});
    EXPECT_EQ(badUrl.rfind("ES:HTTP:", 0), 0u);
    EXPECT_NE(badUrl, kConnectionFailed);
}

TEST_F(HttpFunction, CancelAndDeadlineCutTheTransferShort) {
    LoopbackHttpServer server([](const ReceivedRequest&, PeerConnection& peer) {
        std::this_thread::sleep_for(1500ms);
        peer.send(response(200, "late"));
    });
    HttpCall c{server.url("/")};
    // Far above the 1500 ms of the handler, so a time-out cannot be what ends either call.
    c.timeout = 10000;
    {
        kw::script::RunScope run;
        // The thread holds run by reference and has to be joined before the block ends and run is
        // destroyed.
        std::thread canceller([&] {
            std::this_thread::sleep_for(150ms);
            run.cancel();
        });
        Outcome out = call(u"HTTP", c.args(), run);
        canceller.join();
        // The answer would have come: only the cancel ends the call with this error.
        EXPECT_EQ(out.error.find("Script Execution cancelled."), out.error.size() - 27) << out.error;
    }
    {
        kw::script::RunScope run;
        run.setDeadline(1);  // long passed
        // A deadline that has passed gives the connection message, not the cancel text.
        EXPECT_EQ(call(u"HTTP", c.args(), run).error, kConnectionFailed);
    }
}

// The response body cap: a 100 MB answer stops at the default 64 MiB.
TEST_F(HttpFunction, BodiesPastTheDefaultCapAreRefused) {
    LoopbackHttpServer server([](const ReceivedRequest&, PeerConnection& peer) {
        const size_t total = 100u << 20;
        // send() turns false once the client hangs up, which is expected here, so the handler just
        // stops. The limit, 67108864, is 64 times 1048576, well below the 100 MiB announced.
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n")) return;
        std::string block(1 << 20, 'x');
        for (size_t sent = 0; sent < total; sent += block.size())
            if (!peer.send(block)) return;
    });
    EXPECT_EQ(result({server.url("/")}), "ES:HTTP:The response is larger than the limit of 67108864 bytes");
}

class HttpFunctionSmallCap : public HttpFunction {
protected:
    // The setting goes in as configuration text, so these tests can reach the limit with small
    // bodies.
    HttpFunctionSmallCap() : HttpFunction("[HTTP]\nMaxResponseBytes=1000\n") {}
};

TEST_F(HttpFunctionSmallCap, CapAppliesToTheDecodedGzipBody) {
    const std::string bomb =
        kw::server::zlibCompress(std::string(1 << 20, '\0'), kw::server::ZCompressionLevel::Max, true);
    // Checks that a MiB of zeros really shrinks to about a thousandth.
    ASSERT_LT(bomb.size(), 1100u);
    LoopbackHttpServer server([&](const ReceivedRequest& req, PeerConnection& peer) {
        // Cut to 990 bytes, the compressed body alone stays below the limit of 1000. The refusal
        // must therefore come from counting the bytes as they are unpacked.
        if (req.target == "/bomb") peer.send(response(200, bomb.substr(0, 990), "Content-Encoding: gzip\r\n"));
        else if (req.target == "/big") peer.send(response(200, std::string(1001, 'x')));
        else peer.send(response(200, std::string(1000, 'x')));
    });
    // The limit is inclusive: 1000 bytes pass and 1001 are refused.
    EXPECT_EQ(result({server.url("/fits")}).size(), 1000u);
    const char* refused = "ES:HTTP:The response is larger than the limit of 1000 bytes";
    EXPECT_EQ(result({server.url("/big")}), refused);
    EXPECT_EQ(result({server.url("/bomb")}), refused);
}

}  // namespace
}  // namespace kw::functions::http::testing
