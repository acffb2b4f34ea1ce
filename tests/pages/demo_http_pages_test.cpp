// The demo site's pages over the HTTP and imaging functions: the CAPTCHA checked
// against the text in the session, the QR code of the visitor's text, and the
// page that fetches the server's own /health through HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kw/functions/http/http_functions.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/values.hpp"
#include "page_server.hpp"

using testsupport::PageServer;
using testsupport::Reply;
namespace fs = std::filesystem;

namespace {

// Runs a real PageServer with the HTTP functions registered, and publishes a ServerState so that
// scripts can find this server's port. Requests go through the server, while the CAPTCHA answer is
// read straight from its session store.
class DemoHttpPages : public ::testing::Test {
protected:
    // Declared before server, so it is destroyed after it: the registration lambda hands this
    // object to the HTTP functions.
    kw::functions::HttpModuleSettings settings_;
    std::unique_ptr<PageServer> server;

    void SetUp() override {
        server = std::make_unique<PageServer>(
            "[Srv]\n", [this](kw::script::TKwFunctionGroup& g) { kw::functions::registerHttpFunctions(g, settings_); });
        for (const char* page : {"captcha.html", "qrcode.html", "fetch.html"}) {
            std::ifstream in(fs::path(KW_SOURCE_DIR) / "site/Script" / page, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            server->write(std::string("Script/") + page, text.str());
        }
        // GetPort reads the published settings: this listener's port.
        auto state = std::make_shared<kw::server::ServerState>();
        // The port is known only once the server exists, so the state is filled in after the
        // server is made and published last.
        state->root = server->root();
        state->config.srvPort = kw::values::u16(std::to_string(server->port()));
        kw::server::publishServerState(state);
    }
    // Publishing an empty state keeps this server's root and port from leaking into later tests in
    // the same process.
    void TearDown() override { kw::server::publishServerState(std::make_shared<kw::server::ServerState>()); }

    // The CAPTCHA text kept in the session of the cookie pair "KWSID=...".
    std::string sessionCaptcha(const std::string& cookiePair) {
        auto& store = server->sessions();
        std::shared_ptr<kw::server::Session> session;
        auto holder = store.newHolder();
        // substr(6) drops "KWSID=" and leaves the bare id. A session that is not found gives an
        // empty text, which the caller's length check then reports.
        if (store.find(cookiePair.substr(6), {"127.0.0.1", ""}, holder, session) !=
            kw::server::SessionStore::FindResult::Found)
            return "";
        std::string text = kw::values::utf16ToUtf8(session->variables().GetRecord()->Get(u"CAPTCHA").GetText());
        // The text is copied out first, then the session is given back under the same holder, so
        // that the next request can use it.
        store.unlock(session, holder);
        return text;
    }
};

TEST_F(DemoHttpPages, CaptchaIsCheckedAgainstTheSession) {
    Reply form = server->get("/www/captcha.html");
    ASSERT_EQ(form.status, 200);
    // Shows that an inline JPEG is in the page; what it depicts is not checked.
    EXPECT_NE(form.body.find("<img src=\"data:image/jpeg;base64,/9j/"), std::string::npos) << form.body;
    std::string cookie = form.header("set-cookie");
    // Keeps only the name=value pair, as a browser would send it back, without the cookie's
    // attributes.
    std::string pair = cookie.substr(0, cookie.find(';'));
    std::string code = sessionCaptcha(pair);
    ASSERT_EQ(code.size(), 4u);

    const std::string headers = "Cookie: " + pair + "\r\n";
    Reply wrong = server->post("/www/captcha.html", "application/x-www-form-urlencoded", "answer=zzzz", headers);
    EXPECT_NE(wrong.body.find("Wrong:"), std::string::npos) << wrong.body;
    // Must be read after the wrong try, because that try replaced the text held in code.
    std::string next = sessionCaptcha(pair);  // a new text after every try
    // Lower-casing the first character shows that the comparison ignores case: a text of AB3K
    // would be sent as aB3K.
    Reply right = server->post("/www/captcha.html", "application/x-www-form-urlencoded",
                               "answer=" + std::string(1, char(std::tolower(next[0]))) + next.substr(1), headers);
    EXPECT_NE(right.body.find("Right:"), std::string::npos) << right.body;
    // The same text a second time is stale.
    Reply again = server->post("/www/captcha.html", "application/x-www-form-urlencoded", "answer=" + next, headers);
    EXPECT_NE(again.body.find("Wrong:"), std::string::npos);
}

TEST_F(DemoHttpPages, QrCodeOfTheVisitorsText) {
    // The query decodes to <b>hi</b>. It must come back escaped in the input field, and the raw
    // tag must appear nowhere in the page.
    Reply rep = server->get("/www/qrcode.html?words=%3Cb%3Ehi%3C%2Fb%3E");
    EXPECT_NE(rep.body.find("value=\"&lt;b&gt;hi&lt;/b&gt;\""), std::string::npos) << rep.body;
    EXPECT_NE(rep.body.find("<img src=\"data:image/jpeg;base64,/9j/"), std::string::npos);
    EXPECT_EQ(rep.body.find("<b>hi"), std::string::npos);
}

TEST_F(DemoHttpPages, FetchesItsOwnHealth) {
    // The page's script calls back into the same server, so /health has to be answered while this
    // request is still open. The page shows the raw answer and also the status value by itself.
    Reply rep = server->get("/www/fetch.html");
    EXPECT_NE(rep.body.find("<pre>{\"status\": \"ok\"}</pre>"), std::string::npos) << rep.body;
    EXPECT_NE(rep.body.find("<strong>ok</strong>"), std::string::npos) << rep.body;
}

}  // namespace
