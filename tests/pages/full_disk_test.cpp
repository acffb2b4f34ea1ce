// A full disk under a running server (a small tmpfs holds its root; skipped where
// mounting is refused): an upload, a JsonSave, a Log write and the event log fail
// with their designed answers, nothing partial is left under a final name, the
// server goes on answering, and the same requests succeed once there is space.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kw/host/event_log.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/test_support/tiny_mount.hpp"
#include "page_server.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with what is left in it at the end.
struct ScratchFolder {
    // mkdtemp replaces the six X's in the buffer itself, so it needs a writable string. If it
    // fails, path stays empty and the destructor has nothing to remove.
    ScratchFolder() {
        std::string name = (fs::temp_directory_path() / "kw-full-disk-XXXXXX").string();
        if (::mkdtemp(name.data())) path = name;
    }
    ~ScratchFolder() {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

class FullDisk : public ::testing::Test {
protected:
    // The order matters: the scripts and the log folder have to be on the disk before fillDisk()
    // uses up the space they need.
    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs, so TearDown must not
        // touch the server, which is null in that case.
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason();
        server = std::make_unique<PageServer>("[Srv]\nutt=up-token\n", nullptr, disk.path());
        auto state = std::make_shared<kw::server::ServerState>();
        state->root = server->root();
        state->config = kw::server::loadServerConfig(server->root(), kw::server::ConfigLoad::ReadOnly);
        kw::server::publishServerState(state);
        fs::create_directories(server->root() / "LOG");
        // The log folder lies on the small disk too, so log lines meet the same lack of space as
        // uploads and saved files.
        kw::server::eventLog().setFolder(server->root() / "LOG", "kw");
        kw::server::eventLog().start();
        kw::server::setFileLogging(true);
        // The JSON text holds double quotes but no single ones, so it can stand in a single-quoted
        // script string without escaping.
        server->write("Script/save.html", "<? JsonSave('" + json + "', '/saved.json') ?>");
        server->write("Script/log.html", "<? Log('" + line + "', 'Disk') ?>logged");
        server->write("Script/again.html", "<? Log('again', 'Disk') ?>logged");
        fillDisk();
    }
    // The event log and the published state outlive the fixture. Logging is switched off and an
    // empty state published, so that later tests do not work with a root that is about to
    // disappear.
    void TearDown() override {
        kw::server::setFileLogging(false);
        kw::server::eventLog().stop();
        kw::server::eventLog().dump();
        kw::server::publishServerState(std::make_shared<kw::server::ServerState>());
    }

    // Writes 4 KiB blocks until the stream reports a failure; the failed write is the expected way
    // out of the loop. All of it goes into one file, so removing that file gives the space back.
    void fillDisk() {
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size()))) {
        }
    }
    void freeDisk() { fs::remove(disk.path() / "filler"); }

    // The utt field has to match the token set in SetUp, so that a failed upload comes from the
    // disk and not from a refused token.
    Reply upload(const std::string& data) {
        return server->post("/upfile2", kMultipartType,
                            multipartBody({{"utt", "up-token"}, {"fname", data, "photo.png"}}));
    }
    bool onDisk(const std::string& relative) const { return fs::exists(server->root() / relative); }

    // Members are destroyed in reverse order: the server first, then the mount, and last the
    // folder that holds the mount point.
    ScratchFolder base;
    kw::test_support::TinyMount disk{base.path / "disk", "1m"};
    std::unique_ptr<PageServer> server;  // goes before the disk is unmounted
    std::string date = kw::server::dateFolderName();
    // 65,544 bytes with the JSON around it, sixteen times the filler's block size, so it cannot
    // slip into a remainder smaller than one block.
    const std::string json = "{\"a\":\"" + std::string(64 * 1024, 'j') + "\"}";
    const std::string line = std::string(200, 'l');
};

TEST_F(FullDisk, WritesFailAsDesignedAndRecoverWhenSpaceReturns) {
    const std::string photo(64 * 1024, 'p');
    // The counter keeps running across the process, so the test compares differences and not
    // absolute values.
    std::uint64_t lostBefore = kw::server::eventLog().failedLines();

    EXPECT_EQ(upload(photo).body, "{\"result\":\"error\",\"msg\":\"data anomalies\"}");
    EXPECT_FALSE(onDisk("upload/" + date + "/photo.png"));
    Reply saved = server->get("/www/save.html");
    EXPECT_NE(saved.body.find("\"result\":\"error\",\"msg\":\"JsonSave:"), std::string::npos) << saved.body;
    EXPECT_FALSE(onDisk("res/saved.json"));
    // A line that cannot be written does not fail the page: the script still answers "logged", and
    // the loss shows up in the failure counter.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(server->get("/www/log.html").body, "logged");
    kw::server::eventLog().dump();
    // Twenty requests log one line apiece, hence at least 20 more failures. The comparison is not
    // exact because other lines, such as access lines, can fail as well.
    EXPECT_GE(kw::server::eventLog().failedLines(), lostBefore + 20);
    Reply info = server->get("/info");
    // Passes when the text is absent, that is, when /info reports a failure count other than zero.
    EXPECT_EQ(info.body.find("\"LogFailed\":0}"), std::string::npos) << info.body;
    EXPECT_EQ(server->get("/health").status, 200);

    freeDisk();
    EXPECT_EQ(upload(photo).body,
              "{\"result\":\"success\",\"msg\":{\"SourceFileName\":\"photo.png\",\"ObjectFileName\":"
              "\"/upload/" +
                  date + "/photo.png\"}}");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 64 KiB texts.
    EXPECT_TRUE(server->read("upload/" + date + "/photo.png") == photo);
    EXPECT_EQ(server->get("/www/save.html").status, 200);
    EXPECT_TRUE(server->read("res/saved.json") == json);
    // A new baseline is needed because the counter still holds the failures from the full phase.
    // If it is unchanged after dump(), no further line was lost.
    std::uint64_t lostWhileFull = kw::server::eventLog().failedLines();
    EXPECT_EQ(server->get("/www/again.html").body, "logged");
    kw::server::eventLog().dump();
    EXPECT_EQ(kw::server::eventLog().failedLines(), lostWhileFull);
    std::ifstream logFile(kw::server::eventLog().fileFor(std::chrono::system_clock::now(), u"Disk"));
    std::string text((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("; again\r\n"), std::string::npos) << text;
    // The file must end with a whole line. The size check is needed because size() - 2 would wrap
    // around on a shorter text and make substr throw.
    EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n");
}

}  // namespace
}  // namespace testsupport
