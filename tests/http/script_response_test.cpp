/*
 * Follows a script's output from draft to finished HTTP response. isJsonText helps to settle the
 * content type, and FinishScriptResponse adds type, compression, identification, cross-origin and
 * redirect headers. ScriptProvider comes before that: its check decides whether a request is
 * accepted, left or closed, and the handler of an accepted request produces the draft's answer.
 * routingCheck supplies such a check from routing rules, and firstPathSegment cuts the leading
 * folder name from a path.
 */
#include "kw/server/response/script_response.hpp"

#include <gtest/gtest.h>

#include "kw/host/zlib_stream.hpp"
#include "kw/server/response/script_provider.hpp"

namespace kw::server {
namespace {

TEST(IsJsonText, Table) {
    struct Case {
        const char* text;
        bool json;
    };
    // The grammar is strict about numbers, commas and escapes, but looser than standard JSON in
    // two ways: raw tabs and line feeds are allowed inside strings, and a form feed counts as
    // white space. A vertical tab does not. Exactly one value is expected, so "[1] [2]" and empty
    // text are refused.
    for (const Case& c : {Case{R"({"a":1})", true},
                          Case{" [1, 2.5e-3, -0, true, false, null] ", true},
                          Case{"42", true},
                          Case{"-1.5E+10", true},
                          Case{R"("text \u00e9 \n")", true},
                          Case{"null", true},
                          Case{"{}", true},
                          Case{"[]", true},
                          Case{R"({"a":{"b":[{}]}})", true},
                          Case{"hello", false},
                          Case{"", false},
                          Case{"  ", false},
                          Case{"01", false},
                          Case{"1.", false},
                          Case{".5", false},
                          Case{"+1", false},
                          Case{"[1,]", false},
                          Case{R"({"a":1,})", false},
                          Case{"{a:1}", false},
                          Case{"'x'", false},
                          Case{R"("\x")", false},
                          Case{R"("\u12G4")", false},
                          Case{"\"tab\there\"", true},
                          Case{"{\"a\":\"line 1\nline 2\"}", true},
                          Case{"\f42\f", true},
                          Case{"[\v1]", false},
                          Case{"[1] [2]", false},
                          Case{"nul", false},
                          Case{"truex", false},
                          Case{"<p>{}</p>", false},
                          Case{"\"unterminated", false}})
        EXPECT_EQ(isJsonText(c.text), c.json) << c.text;
    EXPECT_FALSE(isJsonText(std::string(100000, '[')));  // deep nesting is refused, not a crash
    // 1001 nested containers are JSON text, 1002 are not (the JSON reader's nesting budget).
    EXPECT_TRUE(isJsonText(std::string(1001, '[') + "1" + std::string(1001, ']')));
    EXPECT_FALSE(isJsonText(std::string(1002, '[') + "1" + std::string(1002, ']')));
    // Nests objects through their values: two levels give {"a":{"a":1}}. Objects must meet the
    // same nesting limit as arrays.
    auto objects = [](int levels) {
        std::string t;
        for (int i = 0; i < levels; ++i) t += "{\"a\":";
        return t + "1" + std::string(levels, '}');
    };
    EXPECT_TRUE(isJsonText(objects(1001)));
    EXPECT_FALSE(isJsonText(objects(1002)));
}

// Builds the GET draft that the FinishScriptResponse tests start from. The path is derived from
// segment0, so "www" gives /www/a.html, and envelopeJson is the body used when the script wrote
// nothing.
ScriptResponseDraft draft(std::string segment0, std::string text = "") {
    ScriptResponseDraft d;
    d.segment0 = std::move(segment0);
    d.method = "GET";
    d.requestPath = "/" + d.segment0 + "/a.html";
    d.text = std::move(text);
    d.envelopeJson = kDefaultJsonError;
    d.serverVer = "3.0";
    return d;
}

TEST(FinishScriptResponse, ContentTypeFromTheText) {
    struct Case {
        const char* text;
        const char* presetType;
        const char* type;
        const char* body;
    };
    // JSON text overrides even a type the script has set, while other text keeps the preset type
    // or falls back to HTML. Blank output is replaced by the envelope: with no preset type it is
    // sent as JSON, but the last case shows that a preset text/css stays.
    for (const Case& c : {Case{"hello", nullptr, "text/html;Charset=UTF-8", "hello"},
                          Case{"hello", "text/plain", "text/plain", "hello"},
                          Case{R"({"a":1})", "text/plain", "application/json;Charset=UTF-8", R"({"a":1})"},
                          Case{"42", nullptr, "application/json;Charset=UTF-8", "42"},
                          Case{"{\"a\":\"x\ny\"}", "text/plain", "application/json;Charset=UTF-8", "{\"a\":\"x\ny\"}"},
                          Case{"", nullptr, "application/json;Charset=UTF-8", kDefaultJsonError},
                          Case{" \r\n", "text/css", "text/css", kDefaultJsonError}}) {
        ScriptResponseDraft d = draft("www", c.text);
        // The name is added in lower case and read back in mixed case, so a preset type must be
        // found whatever its spelling.
        if (c.presetType) d.headers.add("content-type", c.presetType);
        HttpResponse r = FinishScriptResponse(d);
        EXPECT_EQ(r.headers.get("Content-Type"), c.type) << c.text;
        EXPECT_EQ(r.body, c.body) << c.text;
        EXPECT_EQ(r.status, 200);
    }
}

TEST(FinishScriptResponse, CompressionRules) {
    struct Case {
        const char* segment0;
        bool gzipSetting;
        const char* scriptEncoding;  // Content-Encoding the script set, or nullptr
        bool compressed;
    };
    // Either the setting or a script's own gzip header, in any case of letters, turns compression
    // on. The segments ask, info and upfiles stay plain even then. The match is not a plain prefix
    // test: "asking" is compressed, while "my-ask" is not. A script's "deflate" is never honoured
    // as such: it becomes gzip with the setting on and is dropped with it off.
    for (const Case& c :
         {Case{"www", false, nullptr, false}, Case{"www", true, nullptr, true}, Case{"www", false, "GZIP", true},
          Case{"www", false, "deflate", false}, Case{"www", true, "deflate", true}, Case{"ask", true, nullptr, false},
          Case{"ask", false, "gzip", false}, Case{"info", true, nullptr, false}, Case{"upfiles", true, nullptr, false},
          Case{"health", true, nullptr, true}, Case{"asking", true, nullptr, true},
          Case{"my-ask", true, nullptr, false}}) {
        ScriptResponseDraft d = draft(c.segment0, "<p>some page text</p>");
        d.gzipSetting = c.gzipSetting;
        if (c.scriptEncoding) d.headers.add("Content-Encoding", c.scriptEncoding);
        HttpResponse r = FinishScriptResponse(d);
        std::string label = std::string(c.segment0) + " gzip=" + (c.gzipSetting ? "on" : "off") +
                            " enc=" + (c.scriptEncoding ? c.scriptEncoding : "-");
        if (c.compressed) {
            EXPECT_EQ(r.headers.get("Content-Encoding"), "gzip") << label;
            EXPECT_EQ(zlibDecompress(r.body, true), "<p>some page text</p>") << label;
        } else {
            // The script's own Content-Encoding must be gone too, or a client would try to decode
            // a plain body.
            EXPECT_FALSE(r.headers.contains("Content-Encoding")) << label;
            EXPECT_EQ(r.body, "<p>some page text</p>") << label;
        }
    }
}

TEST(FinishScriptResponse, IdentificationCrossOriginAndRedirect) {
    ScriptResponseDraft d = draft("www", "x");
    HttpResponse plain = FinishScriptResponse(d);
    EXPECT_EQ(plain.headers.get("X-Powered-By"), "Kwelbrix 3.0");
    EXPECT_EQ(plain.headers.get("Server"), "Kwelbrix/3.0");
    EXPECT_FALSE(plain.headers.contains("Access-Control-Allow-Origin"));

    // The same draft is changed and finished again, so finishing must leave it intact: its text is
    // still "x" at the fourth call below.
    d.jsOrigin = true;
    d.redirectTo = "https://new.example";
    HttpResponse moved = FinishScriptResponse(d);
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.reason, "Moved permanently");
    // The new location is redirectTo followed directly by the request path, so redirectTo carries
    // no trailing slash here. The body is still sent with the 301.
    EXPECT_EQ(moved.headers.get("Location"), "https://new.example/www/a.html");
    EXPECT_EQ(moved.body, "x");
    EXPECT_EQ(moved.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(moved.headers.get("Access-Control-Allow-Methods"), "*");
    EXPECT_TRUE(moved.headers.contains("Access-Control-Allow-Headers"));

    d.method = "POST";  // never redirected
    EXPECT_EQ(FinishScriptResponse(d).status, 200);
    d.method = "HEAD";
    HttpResponse head = FinishScriptResponse(d);
    EXPECT_FALSE(head.sendBody);
    EXPECT_EQ(head.body, "x");  // kept for the Content-Length
}

// With no redirect set, the script's status, reason and extra headers pass through unchanged.
TEST(FinishScriptResponse, KeepsTheScriptsStatusAndHeaders) {
    ScriptResponseDraft d = draft("www", "gone");
    d.status = 404;
    d.reason = "Not Found";
    d.headers.add("Set-Cookie", "a=1");
    HttpResponse r = FinishScriptResponse(d);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.headers.get("Set-Cookie"), "a=1");
}

TEST(ScriptProvider, DefaultAnswerAndVerdicts) {
    // These settings serve as the base for the provider's answers: the version and the
    // cross-origin flag reappear in the response headers below.
    ScriptResponseDraft settings;
    settings.serverVer = "1.2";
    settings.jsOrigin = true;
    CheckResult::Kind verdict = CheckResult::Kind::accept;
    // The lambda reads verdict by reference, so assigning to it later changes what the next check
    // returns without building a new provider.
    ScriptProvider provider([&](const HttpRequest&) { return verdict; }, nullptr, settings);
    HttpRequest request;
    request.method = "GET";
    request.target = request.path = "/info.json";
    CheckResult c = provider.check(request);
    ASSERT_EQ(c.kind, CheckResult::Kind::accept);
    // The handler asks to be run on a worker thread; the test calls respond directly instead.
    EXPECT_EQ(c.handler->thread(), RequestHandler::Thread::worker);
    HttpResponse r;
    c.handler->respond(request, r);
    // No routed answer has been set, so the text stays empty and the default JSON error becomes
    // the body.
    EXPECT_EQ(r.body, kDefaultJsonError);
    EXPECT_EQ(r.headers.get("Server"), "Kwelbrix/1.2");
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "*");
    verdict = CheckResult::Kind::close;
    EXPECT_EQ(provider.check(request).kind, CheckResult::Kind::close);
    verdict = CheckResult::Kind::leave;
    EXPECT_EQ(provider.check(request).kind, CheckResult::Kind::leave);
}

// The check's file name reaches the routed answer and the body stream's start;
// a check that gives only a kind passes the request path.
TEST(ScriptProvider, RoutedAnswerGetsTheChecksFileName) {
    ScriptVerdict verdict(CheckResult::Kind::accept, "/www/index.html");
    ScriptProvider provider([&](const HttpRequest&) { return verdict; }, nullptr, ScriptResponseDraft{});
    std::string started, answered;
    provider.setRoutedAnswer(
        [&](HttpRequest&, std::string_view fileName, BodyStream* body, ClientSignal*) {
            // The suffix would reveal a body stream. The start callback returns a null one, so the
            // expected text has no "+body".
            answered = std::string(fileName) + (body ? "+body" : "");
            ScriptResponseDraft d;
            d.text = "routed";
            return d;
        },
        [&](const HttpRequest&, std::string_view fileName) {
            started = fileName;
            return std::unique_ptr<BodyStream>();
        });
    HttpRequest request;
    request.method = "GET";
    request.target = request.path = "/";
    HttpResponse r;
    // The check result is a temporary that lives until the end of the full expression, so its
    // handler can still be used for respond.
    provider.check(request).handler->respond(request, r);
    EXPECT_EQ(started, "/www/index.html");
    EXPECT_EQ(answered, "/www/index.html");
    EXPECT_EQ(r.body, "routed");
    // Assigning a bare kind makes a new verdict without a file name, which clears the earlier one.
    // The answer then gets the request path "/".
    verdict = CheckResult::Kind::accept;
    provider.check(request).handler->respond(request, r);
    EXPECT_EQ(answered, "/");
}

TEST(RoutingCheck, VerdictsOfTheRouter) {
    RoutingConfig routing;
    routing.callWww = true;
    routing.blackList = {u"^10\\.9\\."};
    bool restart = false;
    // The restart flag is read through a function at each check, so setting it later affects a
    // check that already exists.
    ScriptProvider::Check check = routingCheck(routing, [&] { return restart; });
    struct Case {
        const char* path;
        const char* peer;
        CheckResult::Kind kind;
        const char* fileName;
    };
    for (const Case& c : {Case{"/", "127.0.0.1", CheckResult::Kind::accept, "/www"},
                          Case{"/ask/a.html", "127.0.0.1", CheckResult::Kind::accept, "/ask/a.html"},
                          Case{"/res/a.png", "127.0.0.1", CheckResult::Kind::leave, ""},
                          Case{"/www/a.html", "10.9.0.1", CheckResult::Kind::close, ""}}) {
        HttpRequest request;
        request.path = c.path;
        request.peerAddress = c.peer;
        ScriptVerdict v = check(request);
        EXPECT_EQ(v.kind, c.kind) << c.path;
        if (c.kind == CheckResult::Kind::accept) {
            EXPECT_EQ(v.fileName, c.fileName) << c.path;
        }
    }
    // During a restart even a script page is left, not accepted.
    restart = true;
    HttpRequest page;
    page.path = "/www/a.html";
    EXPECT_EQ(check(page).kind, CheckResult::Kind::leave);
}

TEST(FirstPathSegment, Table) {
    struct Case {
        const char* path;
        const char* segment;
    };
    // The segment runs from the leading slash to the next slash or the end. In "//x" the second
    // slash ends it at once, and "*" has no leading slash, so both give an empty segment.
    for (const Case& c : {Case{"/", ""}, Case{"/www/a/b.html", "www"}, Case{"/info.json", "info.json"}, Case{"//x", ""},
                          Case{"", ""}, Case{"*", ""}})
        EXPECT_EQ(firstPathSegment(c.path), c.segment) << c.path;
}

}  // namespace
}  // namespace kw::server
