// Two kwelbrix processes with one shared export folder ([Database] ExportFolder):
// an export made on one is served by the other under /cache/, names made in the
// same second on both stay apart, and a start's cache cleanup empties the
// instance's own cache folder but leaves the shared exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kw/test_support/loopback_client.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

namespace fs = std::filesystem;
using namespace kw::test_support;
using namespace std::chrono_literals;

std::string get(std::uint16_t port, const std::string& path) {
    auto reply = exchangeOnce(port, requestHead(path, "Connection: close\r\n"), 3s);
    return reply ? std::to_string(reply->status) + " " + reply->body : std::string("no answer");
}

// The file name in an export's link "<a href="/cache/NAME">NAME</a>".
std::string linkedName(const std::string& answer) {
    auto at = answer.find("/cache/");
    if (at == std::string::npos) return {};
    at += 7;
    return answer.substr(at, answer.find('"', at) - at);
}

struct Instance {
    std::string name;
    std::uint16_t port = freeLoopbackPort();
    ServerRootFixture site;
    std::unique_ptr<KwelbrixProcess> process;

    void start() {
        process = std::make_unique<KwelbrixProcess>(KW_KWELBRIX_PATH, site.root);
        ASSERT_TRUE(process->started());
        ASSERT_TRUE(process->connect(port)) << name << " did not open its port";
    }
};

TEST(SharedExports, ServedByEveryInstanceAndKeptByTheCacheCleanup) {
    ServerRootFixture share;
    fs::path shared = share.root / "exports";
    fs::create_directories(shared);
    Instance alpha{"alpha"}, beta{"beta:8833"};
    for (Instance* in : {&alpha, &beta}) {
        in->site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(in->port) + "\nInstanceId=" +
                                            in->name + "\n[Database]\nExportFolder=" + shared.string() + "\n");
        in->site.write("Script/export.html",
                       "<? $c := DBConn('m', 'DriverID=SQLite;Database=.\\data\\m.db');"
                       " DBQueryToTxt('m', 'select 41 + 1') ?>");
        fs::create_directories(in->site.root / "data");
        ASSERT_NO_FATAL_FAILURE(in->start());
    }

    // Three exports: two on alpha, one on beta, most likely within one second.
    std::string first = linkedName(get(alpha.port, "/www/export.html"));
    std::string second = linkedName(get(alpha.port, "/www/export.html"));
    std::string third = linkedName(get(beta.port, "/www/export.html"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), 14 + std::string("_alpha.txt").size()) << first;
    EXPECT_NE(first.find("_alpha"), std::string::npos) << first;
    EXPECT_NE(third.find("_beta-8833"), std::string::npos) << third;  // ":" is no part of a file name
    EXPECT_NE(first, second);
    if (first.substr(0, 14) == second.substr(0, 14)) {
        EXPECT_EQ(second, first.substr(0, 20) + "_2.txt");
    }
    for (const std::string& name : {first, second, third}) {
        EXPECT_TRUE(fs::exists(shared / name)) << name;
        EXPECT_EQ(get(alpha.port, "/cache/" + name), "200 42\r") << name;
        EXPECT_EQ(get(beta.port, "/cache/" + name), "200 42\r") << name;
    }

    // A new start empties beta's own cache folder, not the shared one; the
    // instance's own files are still served first.
    beta.site.write("cache/own.txt", "mine");
    EXPECT_EQ(get(beta.port, "/cache/own.txt"), "200 mine");
    ASSERT_EQ(beta.process->stop(), 0);
    ASSERT_NO_FATAL_FAILURE(beta.start());
    EXPECT_FALSE(fs::exists(beta.site.root / "cache/own.txt"));
    EXPECT_EQ(get(beta.port, "/cache/own.txt").substr(0, 3), "404");
    for (const std::string& name : {first, second, third}) EXPECT_EQ(get(beta.port, "/cache/" + name), "200 42\r");
}

}  // namespace
}  // namespace kw::test
