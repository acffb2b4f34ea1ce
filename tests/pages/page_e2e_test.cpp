// Script pages over loopback: results, content types, the ES/ER envelopes,
// error rewrites, namespaces, bodies and headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kw/host/event_log.hpp"
#include "page_server.hpp"

using testsupport::kHtml;
using testsupport::kJson;
using testsupport::PageServer;
using testsupport::Reply;

namespace {

class Pages : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so scripts written by one test are not there
    // for the next.
    PageServer server;
};

TEST_F(Pages, ResultTextAndContentType) {
    struct Row {
        const char* script;
        const char* body;
        const char* type;
    };
    const Row rows[] = {
        {"Hello <? $n := 2; $n * 21 ?>!", "Hello 42!", kHtml},
        {"42", "42", kJson},
        {"{\"a\":\"line 1\nline 2\"}", "{\"a\":\"line 1\nline 2\"}", kJson},
        {"hello", "hello", kHtml},
        {"", "{\"result\":\"success\",\"msg\":\"response file executed successfully\"}", kJson},
        {"<? Error('boom') ?>", "{\"result\":\"error\",\"msg\":\"boom\"}", kJson},
        {"before<? Exit('<b>own body</b>') ?>after", "<b>own body</b>", kHtml},
        {"<? Exit() ?>", "{\"result\":\"success\",\"msg\":\"\"}", kJson},
        {"<? WHILE TRUE DO $a := 1 ?>",
         "{\"result\":\"error\",\"msg\":\"[1:10] \\\"WHILE\\\" loop:Maximum Loop count exceeded\"}", kJson},
    };
    // All rows reuse one file name, so a stale compiled script would show up here as the previous
    // row's answer.
    for (const Row& r : rows) {
        server.write("Script/t.html", r.script);
        Reply rep = server.get("/www/t.html");
        EXPECT_EQ(rep.status, 200) << r.script;
        EXPECT_EQ(rep.body, r.body) << r.script;
        EXPECT_EQ(rep.header("content-type"), r.type) << r.script;
    }
}

TEST_F(Pages, BlankOutputGivesTheEnvelope) {
    // Blanks and line breaks around a script block that yields an empty text still count as no
    // output, so the client gets the envelope and not an empty page.
    server.write("Script/t.html", " \r\n\t<? '' ?>\n");
    Reply rep = server.get("/www/t.html");
    EXPECT_EQ(rep.body, "{\"result\":\"success\",\"msg\":\"response file executed successfully\"}");
    EXPECT_EQ(rep.header("content-type"), kJson);
}

// The file name the provider's check settled on (here the root switch to
// /www) is the one the page pipeline serves.
TEST(PagePipeline, RootSwitchReachesTheIndexPage) {
    // "/" becomes "/www/", and the first index page completes it to "/www/index.html".
    // REQUEST.FILENAME shows the script that very name.
    PageServer server("[Srv]\ncallwww=1\n[IndexPages]\n1=index.html\n");
    server.write("Script/index.html", "home <? REQUEST.FILENAME ?>");
    EXPECT_EQ(server.get("/").body, "home /www/index.html");
}

TEST_F(Pages, CompileErrorsAreRewritten) {
    // ELSE without a statement makes the compile fail. The message must carry the product name and
    // not the exception's class name.
    server.write("Script/bad.html", "line one\n<? IF 1 THEN 2 ELSE ?>");
    Reply rep = server.get("/www/bad.html");
    EXPECT_EQ(rep.header("content-type"), kJson);
    EXPECT_NE(rep.body.find("\"result\":\"error\""), std::string::npos) << rep.body;
    EXPECT_NE(rep.body.find("Kwelbrix"), std::string::npos) << rep.body;
    EXPECT_EQ(rep.body.find("EKwScript"), std::string::npos) << rep.body;
    // Looks for the four characters of the escaped form, backslash r backslash n, because a line
    // break inside the JSON message would appear that way.
    EXPECT_EQ(rep.body.find("\\r\\n"), std::string::npos) << rep.body;
}

TEST_F(Pages, MissingAndUnmappedScripts) {
    Reply missing = server.get("/www/none.html");
    EXPECT_EQ(missing.body, "{\"result\":\"error\",\"msg\":\"response file not found\"}");
    EXPECT_EQ(missing.header("content-type"), kJson);
    for (const char* target : {"/www/", "/www/%2e%2e/SrvConfig.ini", "/www/..%5cSrvConfig.ini", "/info.json"}) {
        Reply rep = server.get(target);
        EXPECT_EQ(rep.body, "{\"result\":\"error\",\"msg\":\"parameter error\"}") << target;
    }
}

TEST_F(Pages, EditedScriptsRunInTheirNewForm) {
    server.write("Script/v.html", "version one");
    EXPECT_EQ(server.get("/www/v.html").body, "version one");
    // The new text also differs in length, so the change can be noticed even if both writes carry
    // the same file time.
    server.write("Script/v.html", "version two, longer");
    EXPECT_EQ(server.get("/www/v.html").body, "version two, longer");
}

class GzipPages : public ::testing::Test {
protected:
    // gzip=1 turns on compression without the script asking for it, and jsOrigin=1 adds the header
    // that lets pages of other origins read the answer.
    PageServer server{"[Srv]\ngzip=1\njsOrigin=1\n"};
};

TEST_F(GzipPages, WwwIsCompressedAskIsNot) {
    server.write("Script/z.html", "compressed text");
    Reply www = server.get("/www/z.html");
    EXPECT_TRUE(www.gzipped);
    EXPECT_EQ(www.body, "compressed text");
    EXPECT_EQ(www.header("access-control-allow-origin"), "*");
    // /ask stays uncompressed even with the setting on, while /health follows it.
    Reply ask = server.get("/ask/z.html");
    EXPECT_FALSE(ask.gzipped);
    EXPECT_EQ(ask.body, "compressed text");
    Reply health = server.get("/health");
    EXPECT_TRUE(health.gzipped);
    EXPECT_EQ(health.body, "{\"status\": \"ok\"}");
}

class RedirectPages : public ::testing::Test {
protected:
    PageServer server{"[Srv]\n[Redirect]\nold\\.example=https://new.example\n"};
};

TEST_F(RedirectPages, PermanentRedirectForGetOnTheOldHost) {
    server.write("Script/a.html", "page");
    Reply old = server.raw("GET /www/a.html HTTP/1.1\r\nHost: old.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(old.status, 301);
    EXPECT_EQ(old.header("location"), "https://new.example/www/a.html");
    // A POST is answered on the old host. Many clients repeat a redirected POST as a GET, which
    // would lose the body.
    Reply post =
        server.raw("POST /www/a.html HTTP/1.1\r\nHost: old.example\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 200);
    // The new host must not match the pattern, or the redirect would lead back to itself without
    // end.
    Reply fresh = server.raw("GET /www/a.html HTTP/1.1\r\nHost: new.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fresh.status, 200);
}

}  // namespace

namespace {

// With file logging on, each script request writes its access line to group
// "Response" and its outcome to the service log (trimmed, as every service
// log line is); info and restart write no access line.
TEST(AccessLog, AccessAndServiceLines) {
    PageServer server;
    auto folder = server.root() / "LOG";
    std::filesystem::create_directories(folder);
    // One log serves the whole process, so the folder set here stays in force after the test;
    // logging is therefore switched off and the log stopped before the end.
    auto& log = kw::server::eventLog();
    log.setFolder(folder, "kwtest");
    log.start();
    kw::server::setFileLogging(true);
    server.write("Script/a.html", "a");
    server.get("/www/a.html?x=1", "Referer: http://ref.example/\r\nUser-Agent: agent/1.0\r\n");
    server.get("/www/missing.html");
    // The unknown function stands on the second line, so the logged position must start with
    // "[2:".
    server.write("Script/bad.html", "<?\n  $x := Nosuchfunction(1);\n?>");
    server.get("/www/bad.html");
    server.get("/info");
    // Logging goes off first so that no new lines arrive, and dump() comes before the files are
    // read so that queued lines are in them.
    kw::server::setFileLogging(false);
    log.dump();
    log.stop();
    auto read = [](const std::filesystem::path& p) {
        // Binary mode keeps the CR LF line ends as they were written, which the checks below
        // compare.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto now = std::chrono::system_clock::now();
    std::string access = read(log.fileFor(now, u"Response"));
    EXPECT_NE(access.find("; RESPONSE: 127.0.0.1 > 127.0.0.1 \"GET /www/a.html?x=1\" REF \"http://ref.example/\" "
                          "AGENT \"agent/1.0\"\r\n"),
              std::string::npos)
        << access;
    // /info was requested while logging was on, so its absence shows that the request kind is left
    // out and not that logging was off.
    EXPECT_EQ(access.find("/info"), std::string::npos) << access;
    std::string service = read(log.fileFor(now, u"Service"));
    std::string folderText = (server.root() / "Script").string();
    EXPECT_NE(service.find("IP 127.0.0.1 Execute " + folderText + "/a.html Success.\r\n"), std::string::npos)
        << service;
    EXPECT_NE(service.find("IP 127.0.0.1 Execute " + folderText + "/missing.html Failed, the file does not exist.\r\n"),
              std::string::npos)
        << service;
    // A failing page: the designed line, then the message with its position and the script's path.
    std::string failed = "IP 127.0.0.1 Execute " + folderText + "/bad.html An error has occurred. ";
    auto at = service.find(failed);
    ASSERT_NE(at, std::string::npos) << service;
    // The detail runs from the end of the fixed phrase to the end of that line; the search for CR
    // LF starts at the phrase so that earlier lines do not count. With at 100, a phrase of 80 and
    // the line end at 230, it takes 50 characters from 180.
    std::string detail = service.substr(at + failed.size(), service.find("\r\n", at) - at - failed.size());
    EXPECT_NE(detail.find("Nosuchfunction"), std::string::npos) << detail;
    EXPECT_NE(detail.find("[2:"), std::string::npos) << detail;
    // The detail was cut at the first CR LF, so finding the path at its end also proves that the
    // message has no such line break inside.
    EXPECT_TRUE(detail.ends_with(" (" + folderText + "/bad.html)")) << detail;
}

}  // namespace
