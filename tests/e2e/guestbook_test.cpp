// The demo site's guest book through the kwelbrix executable: an entry posted
// with markup and quotes comes back escaped in the list, whole in the JSON
// endpoint, and in an XLSX export served from /cache/; the SQLite file is made on
// first use in data/, which no URL reaches.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "kw/test_support/loopback_client.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;

// The body must arrive already percent-encoded, because it is sent as given and Content-Length
// counts its bytes. Head and body come back as one string, so a single exchange() sends the whole
// request.
std::string postForm(std::string_view target, std::string_view body) {
    return requestHead(target,
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n",
                       "POST") +
           std::string(body);
}

TEST(GuestBook, PostListJsonAndWorkbook) {
    ServerRootFixture site;
    std::uint16_t port = freeLoopbackPort();
    site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) + "\n[Hosts]\n*=./res\n");
    const std::filesystem::path demo = KW_SITE_DIR;
    // copy_file does not create parent folders, so these must exist first. data/ starts out empty,
    // which leaves the database for the first request to make.
    std::filesystem::create_directories(site.root / "Script" / "guestbook");
    std::filesystem::create_directories(site.root / "data");
    for (const char* page : {"guestbook.html", "guestbook-json.html", "guestbook-xlsx.html", "guestbook/db.html"})
        std::filesystem::copy_file(demo / "Script" / page, site.root / "Script" / page);

    KwelbrixProcess process(KW_KWELBRIX_PATH, site.root);
    ASSERT_TRUE(process.started());
    std::unique_ptr<LoopbackClient> client = process.connect(port);
    ASSERT_TRUE(client) << "the server did not open port " << port;

    // This has to run before the post: it shows that a mere read gives an empty array, not an
    // error, and already creates the database.
    auto empty = client->exchange(requestHead("/www/guestbook-json.html"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, "[]");
    EXPECT_TRUE(std::filesystem::exists(site.root / "data" / "guestbook.db"));

    // Decoded, the author is <b>Zoë</b> and the message is say "hi" & <script>. A plus stands for
    // a space, and the ampersand has to be sent as %26, since a bare one would start a new field.
    auto posted = client->exchange(
        postForm("/www/guestbook.html", "author=%3Cb%3EZo%C3%AB%3C%2Fb%3E&message=say+%22hi%22+%26+%3Cscript%3E"));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_NE(posted->body.find("<dt>&lt;b&gt;Zoë&lt;/b&gt; <small>"), std::string::npos) << posted->body;
    EXPECT_NE(posted->body.find("<dd>say &quot;hi&quot; &amp; &lt;script&gt;</dd>"), std::string::npos);
    // The whole page is searched, so a plain script tag added to the page's own markup would fail
    // this too.
    EXPECT_EQ(posted->body.find("<script>"), std::string::npos);

    auto json = client->exchange(requestHead("/www/guestbook-json.html"));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->header("content-type"), "application/json;Charset=UTF-8");
    EXPECT_NE(json->body.find(R"("author":"<b>Zo\u00eb</b>","message":"say \"hi\" & <script>")"), std::string::npos)
        << json->body;

    auto xlsx = client->exchange(requestHead("/www/guestbook-xlsx.html"));
    ASSERT_TRUE(xlsx);
    std::smatch link;
    // Group 1 is the path requested next. The match points into xlsx->body, so that reply must
    // outlive link.
    ASSERT_TRUE(std::regex_search(xlsx->body, link, std::regex("<a href=\"(/cache/\\d{14}(_\\d+)?\\.xlsx)\">")))
        << xlsx->body;
    auto file = client->exchange(requestHead(link[1].str()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    // An XLSX file is a ZIP archive, which starts with PK. The cells are not looked at.
    EXPECT_EQ(file->body.substr(0, 2), "PK");

    // The file was seen on disk above, so the 404 cannot come from its absence.
    auto hidden = client->exchange(requestHead("/data/guestbook.db"));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 404);
    EXPECT_NE(process.stop(), -1);
}

}  // namespace
}  // namespace kw::test
