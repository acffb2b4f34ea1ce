// The service endpoints over loopback: health, info, restart and the four
// upload variants.
#include <gtest/gtest.h>

#include <filesystem>

#include "kw/server/endpoints/service_texts.hpp"
#include "page_server.hpp"

using testsupport::FormField;
using testsupport::kHtml;
using testsupport::kJson;
using testsupport::PageServer;
using testsupport::Reply;
namespace fs = std::filesystem;

namespace {

// The answer /restart gives to each refusal, whether the token is absent, wrong or not configured.
constexpr char kDefaultError[] = "{\"result\":\"error\",\"msg\":\"parameter error\"}";

// Paths come back relative to dir and sorted. A folder that was never created counts as empty,
// which lets the refusal tests ask about upload and cache without creating them.
std::vector<std::string> filesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HealthEndpoint, AnswersOk) {
    PageServer server;
    Reply rep = server.get("/health");
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.body, "{\"status\": \"ok\"}");
    EXPECT_EQ(rep.header("content-type"), kJson);
    EXPECT_FALSE(rep.gzipped);
}

TEST(InfoEndpoint, ReportsTheServer) {
    PageServer server;
    Reply rep = server.get("/info", "X-Real-IP: 10.1.2.3\r\n");
    EXPECT_EQ(rep.header("content-type"), kJson);
    const std::string& b = rep.body;
    // The X-Real-IP header decides the reported address, although the connection comes from
    // loopback; the request without it further down reports 127.0.0.1.
    EXPECT_EQ(b.rfind("{\"result\":\"success\",\"msg\":{\"YourIP\":\"10.1.2.3\",\"ServerTime\":\"", 0), 0u) << b;
    // Fields in their fixed order.
    std::size_t last = 0;
    // Each key must be found after the one before it. "Cpu" occurs under both Process and System,
    // so those keys include their parent, and the opening quote keeps "Memory" from matching
    // inside "PhysicalMemory".
    for (const char* key : {"\"Connect\":", "\"Session\":", "\"Flow\":{\"Input\":", "\"Output\":",
                            "\"Process\":{\"Cpu\":", "\"Memory\":", "\"Thread\":", "\"System\":{\"Cpu\":",
                            "\"PhysicalMemory\":", "\"FreePhysicalMemory\":", "\"MemoryInUse\":", "\"Work\":\""}) {
        std::size_t at = b.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in " << b;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_NE(b.find(" %\""), std::string::npos) << b;
    EXPECT_NE(b.find("Seconds\",\"LogFailed\":"), std::string::npos) << b;
    // The two braces close msg and the whole object, so nothing follows the last field.
    EXPECT_EQ(b.substr(b.size() - 2), "}}") << b;
    Reply direct = server.get("/info");
    EXPECT_NE(direct.body.find("\"YourIP\":\"127.0.0.1\""), std::string::npos) << direct.body;
}

TEST(RestartEndpoint, NeedsTheConfiguredToken) {
    PageServer none;  // no rtt configured: never restarts
    // An empty token must not match an unset one, even though both are empty.
    EXPECT_EQ(none.get("/restart?rtt=").body, kDefaultError);
    EXPECT_EQ(none.get("/restart?rtt=anything").body, kDefaultError);
    EXPECT_FALSE(none.restartRequested());

    PageServer server("[Srv]\nrtt=r3start\n");
    EXPECT_EQ(server.get("/restart").body, kDefaultError);
    // One character short of the real token: a matching prefix is not enough.
    EXPECT_EQ(server.get("/restart?rtt=r3star").body, kDefaultError);
    EXPECT_FALSE(server.restartRequested());
    // The token is read from the file on every request.
    server.write("SrvConfig.ini", "[Srv]\nrtt=changed\n");
    EXPECT_EQ(server.get("/restart?rtt=r3start").body, kDefaultError);
    Reply ok = server.get("/restart?rtt=changed");
    EXPECT_EQ(ok.body, "Success");
    EXPECT_EQ(ok.header("content-type"), "text/html;Charset=UTF-8");
    // The restart shows up here as a flag on the test server, checked after the reply has already
    // arrived.
    EXPECT_TRUE(server.restartRequested());
}

// Every upload test starts with an empty server root and a configured token. The upload helper
// supplies that token unless a test overrides it.
class Uploads : public ::testing::Test {
protected:
    PageServer server{"[Srv]\nutt=up-token\n"};
    // Taken from the server's own function, so the expected paths follow its format without
    // repeating it here.
    std::string date = kw::server::dateFolderName();

    Reply upload(const std::string& endpoint, const std::string& fileName, const std::string& data,
                 const std::string& token = "up-token", const std::string& fpath = "") {
        std::vector<FormField> fields = {{"utt", token}, {"fname", data, fileName}};
        // An empty fpath leaves the field out altogether, whereas an empty token is still sent as
        // an empty utt field.
        if (!fpath.empty()) fields.push_back({"fpath", fpath});
        return server.post(endpoint, testsupport::kMultipartType, testsupport::multipartBody(fields));
    }
};

TEST_F(Uploads, UpfileStoresUnderTheBareName) {
    Reply rep = upload("/upfile", "..\\..\\x.exe", "payload");
    // The sent name is echoed in full, with its backslashes doubled by JSON escaping, while the
    // stored name is only x.exe. This endpoint has its own answer format: capitalised keys and no
    // msg object.
    EXPECT_EQ(rep.body,
              "{\"Result\":\"Success\",\"SourceFileName\":\"..\\\\..\\\\x.exe\",\"ObjectFileName\":\"/upload/" + date +
                  "/x.exe\"}");
    EXPECT_EQ(server.read("upload/" + date + "/x.exe"), "payload");
    EXPECT_FALSE(rep.gzipped);
}

TEST_F(Uploads, Upfile2AndUpcache) {
    Reply two = upload("/upfile2", "a.png", "png-bytes");
    EXPECT_EQ(two.body, "{\"result\":\"success\",\"msg\":{\"SourceFileName\":\"a.png\",\"ObjectFileName\":\"/upload/" +
                            date + "/a.png\"}}");
    EXPECT_EQ(server.read("upload/" + date + "/a.png"), "png-bytes");
    // Differs from /upfile2 in the target folder alone: the answer has the same form, but the file
    // goes below cache. The client's dir/ survives in SourceFileName and is not created on disk.
    Reply cache = upload("/upcache", "dir/b.txt", "cached");
    EXPECT_EQ(cache.body,
              "{\"result\":\"success\",\"msg\":{\"SourceFileName\":\"dir/b.txt\",\"ObjectFileName\":"
              "\"/cache/" +
                  date + "/b.txt\"}}");
    EXPECT_EQ(server.read("cache/" + date + "/b.txt"), "cached");
}

TEST_F(Uploads, UpfilesIntoAVirtualFolder) {
    // The virtual path /img/2026 stands for res/img/2026, and the answer names it without res. The
    // folder must exist beforehand: /img/1999 is refused rather than created.
    fs::create_directories(server.root() / "res/img/2026");
    Reply ok = upload("/upfiles", "c.jpg", "jpeg", "up-token", "/img/2026");
    EXPECT_EQ(ok.body,
              "{\"result\":\"success\",\"msg\":{\"SourceFileName\":\"c.jpg\",\"ObjectFileName\":"
              "\"/img/2026/c.jpg\"}}");
    EXPECT_EQ(server.read("res/img/2026/c.jpg"), "jpeg");
    Reply missing = upload("/upfiles", "c.jpg", "jpeg", "up-token", "/img/1999");
    EXPECT_EQ(missing.body, "{\"result\":\"error\",\"msg\":\"data is abnormal\"}");
    // Starting from res, two steps up lead to the parent of the server root, which is where the
    // next line looks. The reply itself is not checked.
    upload("/upfiles", "d.jpg", "jpeg", "up-token", "/../../outside");
    EXPECT_FALSE(fs::exists(server.root().parent_path() / "outside" / "d.jpg"));
    // Here the helper sends no fpath field, and the message differs from the one for a folder that
    // does not exist.
    Reply noPath = upload("/upfiles", "c.jpg", "jpeg", "up-token", "");
    EXPECT_EQ(noPath.body, "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}");
}

TEST_F(Uploads, RefusalsWriteNothing) {
    struct Row {
        std::string endpoint, fileName, token, body;
    };
    const std::string longName(300, 'n');
    // Token and name failures share one answer on /upfile, but /upfile2 tells them apart: a bad
    // token gives "utt invalid or data anomalies", a bad name only "data anomalies". The up-tokenX
    // row shows that extra characters after the right token are refused as well.
    const Row rows[] = {
        {"/upfile", "a.txt", "wrong", "{\"Result\":\"Error\"}"},
        {"/upfile", "..", "up-token", "{\"Result\":\"Error\"}"},
        {"/upfile", "dir/", "up-token", "{\"Result\":\"Error\"}"},
        {"/upfile", longName, "up-token", "{\"Result\":\"Error\"}"},
        {"/upfile2", "a.txt", "", "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}"},
        {"/upfile2", "..\\..", "up-token", "{\"result\":\"error\",\"msg\":\"data anomalies\"}"},
        {"/upcache", "a.txt", "up-tokenX", "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}"},
    };
    for (const Row& r : rows) {
        Reply rep = upload(r.endpoint, r.fileName, "data", r.token);
        EXPECT_EQ(rep.body, r.body) << r.endpoint << " " << r.fileName;
    }
    // Checked once after all rows, so a file written by any of them would fail the test.
    EXPECT_TRUE(filesBelow(server.root() / "upload").empty());
    EXPECT_TRUE(filesBelow(server.root() / "cache").empty());
}

TEST_F(Uploads, MalformedOrTruncatedBodiesWriteNothing) {
    std::string good = testsupport::multipartBody({{"utt", "up-token"}, {"fname", "data", "x.bin"}});
    // The correct token is in each body, so the refusal has to come from the broken structure. The
    // NUL is joined in as a separate std::string because a literal converted to a string would end
    // at it.
    const std::string bodies[] = {
        good.substr(0, good.size() - 10),                    // truncated
        "--Wrong\r\n" + good.substr(good.find("\r\n") + 2),  // bad first boundary
        // A NUL inside the file name: the header is refused, and so the body.
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"utt\"\r\n\r\nup-token\r\n"
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"a" +
            std::string(1, '\0') + "b\"\r\n\r\nx\r\n--KwTestBoundary--\r\n",
    };
    for (const auto& body : bodies) {
        Reply rep = server.post("/upfile", testsupport::kMultipartType, body);
        EXPECT_EQ(rep.body, "{\"Result\":\"Error\"}");
    }
    // The token is right here too, but a form that is not multipart is refused like a bad token.
    Reply notMultipart = server.post("/upfile2", "application/x-www-form-urlencoded", "utt=up-token&fname=x");
    EXPECT_EQ(notMultipart.body, "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}");
    EXPECT_TRUE(filesBelow(server.root() / "upload").empty());
}

// Without [Srv] utt nobody may upload.
TEST(UploadsWithoutToken, AreRefused) {
    PageServer server;
    // The body has no utt field, so an absent token meets an unset one, and the two must not count
    // as equal.
    std::string body = testsupport::multipartBody({{"fname", "data", "a.txt"}});
    EXPECT_EQ(server.post("/upfile", testsupport::kMultipartType, body).body, "{\"Result\":\"Error\"}");
    EXPECT_EQ(server.post("/upfile2", testsupport::kMultipartType, body).body,
              "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}");
    EXPECT_TRUE(filesBelow(server.root() / "upload").empty());
}

}  // namespace
