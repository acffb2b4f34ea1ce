// The demo site's script pages, served from a copy of site/Script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "page_server.hpp"

using testsupport::PageServer;
using testsupport::Reply;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh server holding copies of the site's pages, so that sessions and uploads
// do not carry over and the source folder is not written to.
class DemoSite : public ::testing::Test {
protected:
    // The token has to equal the one expected in the upload form and posted by
    // UploadFormCarriesTheToken.
    PageServer server{"[Srv]\nutt=demo-upload-token\n"};
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(fs::path(KW_SOURCE_DIR) / "site/Script")) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            server.write("Script/" + e.path().filename().string(), s.str());
        }
    }
};

TEST_F(DemoSite, Hello) {
    Reply rep = server.get("/www/hello.html");
    EXPECT_EQ(rep.header("content-type"), "text/html;Charset=UTF-8");
    EXPECT_NE(rep.body.find("<li>5 &times; 5 = 25</li>"), std::string::npos) << rep.body;
    // No script opening tag may reach the visitor; finding one would mean that source was sent
    // instead of being run.
    EXPECT_EQ(rep.body.find("<?"), std::string::npos);
}

TEST_F(DemoSite, FormEchoesEscapedFields) {
    // Two decodings meet here: %3C, + and %26 are undone first, then the page escapes the result
    // for HTML, so blue+%26+green ends as blue &amp; green.
    Reply rep = server.post("/www/form.html", "application/x-www-form-urlencoded",
                            "name=%3Cb%3EAnn%3C%2Fb%3E&colour=blue+%26+green");
    EXPECT_NE(rep.body.find("You sent 2 fields"), std::string::npos) << rep.body;
    EXPECT_NE(rep.body.find("<tr><td>name</td><td>&lt;b&gt;Ann&lt;/b&gt;</td></tr>"), std::string::npos) << rep.body;
    EXPECT_NE(rep.body.find("<tr><td>colour</td><td>blue &amp; green</td></tr>"), std::string::npos) << rep.body;
    // A plain GET must not show the result block.
    EXPECT_EQ(server.get("/www/form.html").body.find("You sent"), std::string::npos);
}

TEST_F(DemoSite, SessionCounter) {
    Reply first = server.get("/www/session.html");
    EXPECT_NE(first.body.find("<strong>1</strong>"), std::string::npos) << first.body;
    std::string cookie = first.header("set-cookie");
    // An assertion rather than an expectation, since the following requests all depend on this
    // cookie.
    ASSERT_EQ(cookie.rfind("KWSID=", 0), 0u) << cookie;
    std::string pair = cookie.substr(0, cookie.find(';'));
    Reply second = server.get("/www/session.html", "Cookie: " + pair + "\r\n");
    EXPECT_NE(second.body.find("<strong>2</strong>"), std::string::npos) << second.body;
    // The resetting request is itself counted, so it reports 3 after loads 1 and 2. The old cookie
    // then starts again at 1, which shows that the counter went away with the session.
    Reply reset = server.get("/www/session.html?reset=1", "Cookie: " + pair + "\r\n");
    EXPECT_NE(reset.body.find("Session ended after <strong>3</strong> page load(s)"), std::string::npos) << reset.body;
    Reply after = server.get("/www/session.html", "Cookie: " + pair + "\r\n");
    EXPECT_NE(after.body.find("<strong>1</strong>"), std::string::npos) << after.body;
}

TEST_F(DemoSite, JsonApi) {
    Reply rep = server.get("/www/api.html");
    EXPECT_EQ(rep.header("content-type"), "application/json;Charset=UTF-8");
    // rfind with position 0 can match only at the start, so this is a prefix test that fixes the
    // field order too. Prices are 1.25 times the id: item 20 costs 25, written without decimals.
    EXPECT_EQ(rep.body.rfind("{\"count\":20,\"items\":[{\"id\":1,\"name\":\"item 1\",\"price\":1.25}", 0), 0u)
        << rep.body;
    EXPECT_NE(rep.body.find("{\"id\":20,\"name\":\"item 20\",\"price\":25}]}"), std::string::npos) << rep.body;
}

TEST_F(DemoSite, UploadFormCarriesTheToken) {
    Reply form = server.get("/www/upload.html");
    EXPECT_NE(form.body.find("action=\"/upfile2\""), std::string::npos);
    EXPECT_NE(form.body.find("name=\"utt\" value=\"demo-upload-token\""), std::string::npos);
    // The body is built here rather than taken from the form, so the checks on the markup above
    // are what tie the page to this endpoint and token.
    Reply up = server.post("/upfile2", testsupport::kMultipartType,
                           testsupport::multipartBody({{"utt", "demo-upload-token"}, {"fname", "hi", "note.txt"}}));
    EXPECT_NE(up.body.find("\"result\":\"success\""), std::string::npos) << up.body;
    // The page sends the form itself and shows the answer in its own markup.
    EXPECT_NE(form.body.find("fetch(form.action"), std::string::npos);
    EXPECT_NE(form.body.find("<div id=\"outcome\" hidden>"), std::string::npos);
}

// Every demo page that is a page (not a JSON answer) wears the index's
// stylesheet and offers a way back.
TEST_F(DemoSite, EveryHtmlPageHasTheStylesheetAndAWayBack) {
    // Pages that answer with JSON have no markup to check. A new page of that sort must be added
    // here, or the test will demand a stylesheet from it.
    const std::set<std::string> jsonAnswers = {"api.html", "guestbook-json.html"};
    int pages = 0;
    // Reads the source files themselves, not the served output, so the link and the way back must
    // stand literally in each page.
    for (const auto& e : fs::directory_iterator(fs::path(KW_SOURCE_DIR) / "site/Script")) {
        std::string name = e.path().filename().string();
        if (!e.is_regular_file() || jsonAnswers.count(name)) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        EXPECT_NE(text.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string::npos) << name;
        EXPECT_NE(text.find(">Back to the "), std::string::npos) << name;
        ++pages;
    }
    // Guards against passing on an empty or wrong folder, where the loop would check nothing. It
    // is a lower bound, so added pages do not disturb it.
    EXPECT_GE(pages, 10);
}

}  // namespace
