/*
 * Checks the header list, the text made from request headers, and the response head with its
 * length and connection rules. The response cases are built from a few base responses that are
 * copied and changed in one respect, so the differences between the expected heads show what each
 * setting does.
 */
#include "kw/server/http/http_message.hpp"

#include <gtest/gtest.h>

namespace kw::server {
namespace {

TEST(HeaderList, LookupIgnoresCaseAndSetReplacesAll) {
    HeaderList h;
    h.add("Content-Type", "a");
    h.add("X-One", "1");
    h.add("content-type", "b");
    // With two matching fields, get returns the first. A missing name gives an empty string, so
    // only contains can tell it from an empty value.
    EXPECT_EQ(h.get("CONTENT-TYPE"), "a");
    EXPECT_EQ(h.get("missing"), "");
    EXPECT_FALSE(h.contains("missing"));
    h.set("CONTENT-type", "c");
    ASSERT_EQ(h.fields().size(), 2u);
    // Setting overwrites the first match, keeping its place and original spelling, and drops the
    // later one: three fields become two.
    EXPECT_EQ(h.fields()[0], (HeaderList::Field{"Content-Type", "c"}));
    h.set("New", "n");
    EXPECT_EQ(h.fields().back(), (HeaderList::Field{"New", "n"}));
    h.remove("x-one");
    EXPECT_FALSE(h.contains("X-One"));
    EXPECT_EQ(h.fields().size(), 2u);
}

TEST(HttpRequest, HeaderTextKeepsOrderAndSpelling) {
    HttpRequest r;
    r.headers.add("Host", "h");
    r.headers.add("X-Real-IP", "1.2.3.4");
    // Each field ends with its own line end, but the blank line that closes a head is not part of
    // this text.
    EXPECT_EQ(r.headerText(), "Host: h\r\nX-Real-IP: 1.2.3.4\r\n");
}

TEST(RenderResponseHead, Table) {
    struct Case {
        const char* name;
        HttpResponse response;
        unsigned version;
        bool keepAlive;
        const char* head;
    };
    HttpResponse text = HttpResponse::text(404, "File not found", "Status 404: File not found");
    HttpResponse file;
    file.headers.add("Content-Type", "text/plain");
    file.file = FileBody{"/x", 10, 500};
    HttpResponse head = file;
    head.sendBody = false;  // HEAD keeps the length of the body it does not send
    // A Content-Length set beforehand wins over the real body size, here 0 against 14 bytes.
    HttpResponse given;
    given.headers.add("Content-Length", "0");
    given.headers.add("Connection", "upgrade");  // the listener alone decides this header
    given.body = "ignored length";
    HttpResponse closing = text;
    closing.closeAfter = true;
    // Versions are written as 11 for HTTP/1.1 and 10 for HTTP/1.0; the status line says HTTP/1.1
    // either way. A kept 1.1 connection needs no Connection header, a kept 1.0 one needs
    // keep-alive, and closeAfter forces close even when keepAlive is true. The 26 is the length of
    // the text body.
    for (const Case& c :
         {Case{"text", text, 11, true, "HTTP/1.1 404 File not found\r\nContent-Length: 26\r\n\r\n"},
          Case{"file", file, 11, true, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 500\r\n\r\n"},
          Case{"head", head, 11, true, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 500\r\n\r\n"},
          Case{"given length", given, 11, true, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
          Case{"closing", closing, 11, true,
               "HTTP/1.1 404 File not found\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"},
          Case{"not kept", text, 11, false,
               "HTTP/1.1 404 File not found\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"},
          Case{"1.0 kept", text, 10, true,
               "HTTP/1.1 404 File not found\r\nContent-Length: 26\r\nConnection: keep-alive\r\n\r\n"}})
        EXPECT_EQ(renderResponseHead(c.response, c.version, c.keepAlive), c.head) << c.name;
}

// A file takes precedence over the body string. With sendBody off the length to send is 0,
// although the rendered head still announces the full size.
TEST(HttpResponse, BodyLength) {
    HttpResponse r = HttpResponse::text(200, "OK", "abc");
    EXPECT_EQ(r.bodyLength(), 3u);
    r.file = FileBody{"/f", 0, 99};
    EXPECT_EQ(r.bodyLength(), 99u);
    r.sendBody = false;
    EXPECT_EQ(r.bodyLength(), 0u);
}

}  // namespace
}  // namespace kw::server
