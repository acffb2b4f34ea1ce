// Script pages over loopback: the request, response and client namespaces
// as scripts read and write them.
#include <gtest/gtest.h>

#include "page_server.hpp"

using testsupport::kHtml;
using testsupport::kJson;
using testsupport::PageServer;
using testsupport::Reply;

namespace {

class Namespaces : public ::testing::Test {
protected:
    PageServer server;
};

// Output that reads as JSON is sent as JSON even if the script set another type; the script's own
// type holds for other text.
TEST_F(Namespaces, ContentTypeRule) {
    server.write("Script/t.html", "<? RESPONSE.CONTENTTYPE := 'text/plain' ?>{\"a\":1}");
    Reply json = server.get("/www/t.html");
    EXPECT_EQ(json.header("content-type"), kJson);
    server.write("Script/t.html", "<? RESPONSE.CONTENTTYPE := 'text/plain' ?>plain");
    Reply plain = server.get("/www/t.html");
    EXPECT_EQ(plain.header("content-type"), "text/plain");
    EXPECT_EQ(plain.body, "plain");
    (void)kHtml;
}

TEST_F(Namespaces, QueryInputAndRequestReads) {
    // The bars keep the fields apart, so a value that is missing shows as an empty place and not
    // as an error.
    server.write("Script/echo.html",
                 "<? QUERY.id ?>|<? QUERY.Count ?>|<? INPUT.who ?>|<? REQUEST.METHOD ?>|<? REQUEST.FILENAME ?>|"
                 "<? REQUEST.HEADER['X-Test'] ?>|<? REQUEST.COOKIE.theme ?>");
    Reply g = server.get("/www/echo.html?id=3&x=%E4%B8%AD", "X-Test: yes\r\nCookie: theme=dark; sid=1\r\n");
    // Two query items make the count 2. A GET has no body, so INPUT.who is empty.
    EXPECT_EQ(g.body, "3|2||GET|/www/echo.html|yes|dark");
    Reply p = server.post("/www/echo.html?id=7", "application/x-www-form-urlencoded", "who=J%C3%BCrgen+K&z=1");
    // The body's z does not add to QUERY.Count, which stays 1. Percent escapes and "+" are decoded
    // before the script reads the value, and the absent header and cookie leave the last two
    // places empty.
    EXPECT_EQ(p.body, "7|1|J\xC3\xBCrgen K|POST|/www/echo.html||");
    Reply m = server.post("/www/echo.html", testsupport::kMultipartType,
                          testsupport::multipartBody({{"who", "from form"}, {"f", "data", "a.txt"}}));
    // Form fields of a multipart body are read through INPUT just like URL-encoded ones.
    EXPECT_EQ(m.body, "|0|from form|POST|/www/echo.html||");
}

// A JSON body is not a form, so INPUT.TEXT has to hand it over unchanged.
TEST_F(Namespaces, RawBodiesReachTheScriptWhole) {
    server.write("Script/api.html", "<? INPUT.TEXT ?>");
    Reply rep = server.post("/www/api.html", "application/json", "{\"a\":[1,2]}");
    EXPECT_EQ(rep.body, "{\"a\":[1,2]}");
    EXPECT_EQ(rep.header("content-type"), kJson);
}

TEST_F(Namespaces, ResponseWrites) {
    // The status text is split into code and reason, and the cookie's value is passed on with its
    // attributes, so "abc; Path=/" ends up in Set-Cookie as written.
    server.write("Script/r.html",
                 "<? RESPONSE.STATUS := '404 Not Found'; RESPONSE['X-Kind'] := 'demo'; "
                 "RESPONSE.COOKIE.sid := 'abc; Path=/' ?>gone");
    Reply rep = server.get("/www/r.html");
    EXPECT_EQ(rep.status, 404);
    EXPECT_EQ(rep.reason, "Not Found");
    EXPECT_EQ(rep.header("x-kind"), "demo");
    EXPECT_EQ(rep.header("set-cookie"), "sid=abc; Path=/");
    EXPECT_EQ(rep.body, "gone");
    EXPECT_EQ(rep.header("server"), "Kwelbrix/0.1");
    EXPECT_EQ(rep.header("x-powered-by"), "Kwelbrix 0.1");
}

// Outside input cannot split the response: a header value with CR or LF is
// refused with an error envelope, and nothing of the header is sent.
TEST_F(Namespaces, HeaderInjectionIsRefused) {
    server.write("Script/inj.html", "<? RESPONSE['X-Echo'] := QUERY.v ?>ok");
    // QUERY.v is already decoded when the script assigns it, so the header would receive real CR,
    // LF and NUL characters. The three values cover CR with LF, LF alone and NUL.
    for (const char* v : {"a%0D%0ASet-Cookie:%20evil=1", "a%0Ab", "a%00b"}) {
        Reply rep = server.get(std::string("/www/inj.html?v=") + v);
        EXPECT_EQ(rep.header("x-echo"), "") << v;
        EXPECT_EQ(rep.header("set-cookie"), "") << v;
        EXPECT_NE(rep.body.find("may not contain CR, LF or NUL"), std::string::npos) << rep.body;
    }
    // A harmless value on the same page shows that the earlier refusals come from the characters
    // and not from the header name.
    Reply ok = server.get("/www/inj.html?v=fine");
    EXPECT_EQ(ok.header("x-echo"), "fine");
}

TEST_F(Namespaces, StatusWithoutCodeIsAnError) {
    server.write("Script/s.html", "<? RESPONSE.STATUS := 'Not Found' ?>");
    Reply rep = server.get("/www/s.html");
    // The refused assignment leaves the status at 200, and the error travels in the body.
    EXPECT_EQ(rep.status, 200);
    EXPECT_NE(rep.body.find("Status code required before Status Text"), std::string::npos) << rep.body;
}

TEST_F(Namespaces, ClientAndServerNamespaces) {
    server.write("Script/c.html", "<? CLIENT.IP ?>|<? SERVER.PORT ?>|<? CLIENT.COUNT > 0 ?>");
    Reply rep = server.get("/www/c.html");
    // Compares the address and the first bar, 10 characters, because the port is not fixed in
    // advance.
    EXPECT_EQ(rep.body.substr(0, 10), "127.0.0.1|");
}

TEST_F(Namespaces, ScriptAsksForGzip) {
    // The script's request is honored in any case under /www, and the header goes out in lower
    // case. Under /ask the text stays uncompressed, so the header has to be dropped as well: a
    // client would otherwise try to unpack plain text.
    server.write("Script/g.html", "<? RESPONSE['Content-Encoding'] := 'GZIP' ?>zipped");
    Reply www = server.get("/www/g.html");
    EXPECT_TRUE(www.gzipped);
    EXPECT_EQ(www.header("content-encoding"), "gzip");
    EXPECT_EQ(www.body, "zipped");
    Reply ask = server.get("/ask/g.html");
    EXPECT_FALSE(ask.gzipped);
    EXPECT_EQ(ask.header("content-encoding"), "");
}

}  // namespace
