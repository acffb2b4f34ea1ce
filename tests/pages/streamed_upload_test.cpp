// An upload body fed piece by piece as it arrives: 100 MB go to the spool's
// temporary file and then to the upload folder while this process's resident
// memory stays far below the upload's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kw/server/endpoints/linux_metrics.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/test_support/loopback_client.hpp"
#include "page_server.hpp"

using testsupport::PageServer;
namespace fs = std::filesystem;

namespace {

// The head of a multipart POST without its body, which the tests feed separately. The same head
// goes to startBody and later to answer.
kw::server::HttpRequest uploadHead(const std::string& path) {
    kw::server::HttpRequest head;
    head.method = "POST";
    head.target = head.path = path;
    head.headers.add("Host", "127.0.0.1");
    head.headers.add("Content-Type", testsupport::kMultipartType);
    head.peerAddress = "127.0.0.1";
    return head;
}

TEST(StreamedUpload, HundredMegabytesWithBoundedMemory) {
    // The form below sends this same value in its utt field.
    PageServer server("[Srv]\nutt=tok\n");
    kw::server::HttpRequest head = uploadHead("/upfile");
    auto streamed = server.pages().startBody(head);
    ASSERT_NE(streamed, nullptr);

    // 104857600 bytes do not divide evenly by the piece size: 1625 full pieces are followed by a
    // last one of 45100 bytes.
    constexpr std::size_t kTotal = 100u << 20, kPiece = 64500;
    std::string block(kPiece, '\0');
    // Letters only, so no piece can contain a line end or a boundary. The pattern starts again at
    // 'a' with each piece.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    // Measured after the block was allocated and filled, so the test's own buffer does not count
    // as growth.
    std::int64_t before = kw::server::readProcessStatus().residentBytes;
    // One feed carries the whole utt part and the headers of the file part; after the blank line
    // at its end, what follows is file content.
    streamed->feed(
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"utt\"\r\n\r\ntok\r\n"
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"big.bin\"\r\n\r\n");
    std::size_t sent = 0;
    while (sent < kTotal) {
        std::size_t n = std::min(kPiece, kTotal - sent);
        streamed->feed(std::string_view(block).substr(0, n));
        sent += n;
    }
    // The line end before the boundary belongs to the delimiter, not to the file, so the stored
    // size is exactly kTotal.
    streamed->feed("\r\n--KwTestBoundary--\r\n");
    // Taken while the streamed body is still alive and before answer, when a body held in memory
    // would show in full.
    std::int64_t during = kw::server::readProcessStatus().residentBytes;
    kw::server::ScriptResponseDraft draft = server.pages().answer(head, streamed.get());

    std::string date = kw::server::dateFolderName();
    EXPECT_NE(draft.envelopeJson.find("\"Result\":\"Success\""), std::string::npos) << draft.envelopeJson;
    fs::path stored = server.root() / "upload" / date / "big.bin";
    EXPECT_EQ(fs::file_size(stored), kTotal);
    // The limit is 32 MiB, while keeping the body would add about 100 MiB.
    EXPECT_LT(during - before, std::int64_t(32) << 20);  // far below the 100 MB that went through
    std::ifstream in(stored, std::ios::binary);
    std::string first(26, '\0');
    in.read(first.data(), 26);
    EXPECT_EQ(first, "abcdefghijklmnopqrstuvwxyz");
}

TEST(StreamedUpload, TruncatedOrMalformedWritesNothing) {
    PageServer server("[Srv]\nutt=tok\n");
    const std::string good = testsupport::multipartBody({{"utt", "tok"}, {"fname", "data", "x.bin"}});
    // Cutting 8 bytes leaves "--KwTestBoun" of the closing line, so the form never ends. In the
    // second body "junk" stands before the first boundary, on the same line.
    for (const std::string& body : {good.substr(0, good.size() - 8), "junk" + good}) {
        kw::server::HttpRequest head = uploadHead("/upfile2");
        auto streamed = server.pages().startBody(head);
        ASSERT_NE(streamed, nullptr);
        // Pieces of 7 bytes split boundaries and headers across feeds; substr shortens the last
        // piece to what is left.
        for (std::size_t i = 0; i < body.size(); i += 7) streamed->feed(std::string_view(body).substr(i, 7));
        auto draft = server.pages().answer(head, streamed.get());
        EXPECT_EQ(draft.envelopeJson, "{\"result\":\"error\",\"msg\":\"utt invalid or data anomalies\"}");
    }
    // The constructor makes only Script and res, so an upload folder here would mean that a
    // rejected body had left something behind.
    EXPECT_FALSE(fs::exists(server.root() / "upload"));
}

TEST(StreamedUpload, OnlyUploadsStream) {
    PageServer server;
    // Each of the three heads breaks one condition and keeps the other two: here the path, then
    // the method, then the content type.
    kw::server::HttpRequest page = uploadHead("/www/a.html");
    EXPECT_EQ(server.pages().startBody(page), nullptr);
    kw::server::HttpRequest get = uploadHead("/upfile");
    get.method = "GET";
    EXPECT_EQ(server.pages().startBody(get), nullptr);
    kw::server::HttpRequest plain = uploadHead("/upfile");
    plain.headers.set("Content-Type", "application/x-www-form-urlencoded");
    EXPECT_EQ(server.pages().startBody(plain), nullptr);
}

// The same through the listener: 100 MB sent over loopback in blocks; the
// server parses them as they arrive, so neither side holds the body.
TEST(StreamedUpload, OverTheWireWithBoundedMemory) {
    PageServer server("[Srv]\nutt=tok\n");
    constexpr std::size_t kTotal = 100u << 20;
    const std::string head =
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"utt\"\r\n\r\ntok\r\n"
        "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"fname\"; "
        "filename=\"wire.bin\"\r\n\r\n";
    const std::string tail = "\r\n--KwTestBoundary--\r\n";
    // The length is added up from the three parts because the body never exists as one string.
    const std::string headers = "Connection: close\r\nContent-Type: " + std::string(testsupport::kMultipartType) +
                                "\r\nContent-Length: " + std::to_string(head.size() + kTotal + tail.size()) + "\r\n";
    const std::string request = kw::test_support::requestHead("/upfile", headers, "POST", "127.0.0.1") + head;
    kw::test_support::LoopbackClient client(server.port());
    ASSERT_TRUE(client.connected());
    // Client and server share this process, so the figure covers both sides of the transfer.
    std::int64_t before = kw::server::readProcessStatus().residentBytes;
    ASSERT_TRUE(client.send(request));
    // Blocks of 1 MiB divide kTotal evenly: 100 sends give exactly the announced length. Another
    // size would need a shorter last block, as in the test that feeds pieces directly.
    std::string block(1 << 20, 'z');
    for (std::size_t sent = 0; sent < kTotal; sent += block.size()) ASSERT_TRUE(client.send(block));
    ASSERT_TRUE(client.send(tail));
    auto reply = client.read(kw::test_support::ReplyTo::request, std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    std::int64_t after = kw::server::readProcessStatus().residentBytes;
    EXPECT_NE(reply->body.find("{\"Result\":\"Success\""), std::string::npos) << reply->head << reply->body;
    EXPECT_EQ(fs::file_size(server.root() / "upload" / kw::server::dateFolderName() / "wire.bin"), kTotal);
    EXPECT_LT(after - before, std::int64_t(32) << 20);
}

}  // namespace
