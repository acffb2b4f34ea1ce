// Where pages lie is remembered between requests; what a request runs still
// follows the files as they are now: a page that went away, one that became a
// folder, an earlier index page that appeared, a page that did not exist yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "page_server.hpp"

using testsupport::PageServer;

namespace {

constexpr char kNotFound[] = "{\"result\":\"error\",\"msg\":\"response file not found\"}";
constexpr char kNoScript[] = "{\"result\":\"error\",\"msg\":\"parameter error\"}";

TEST(ScriptTargets, RepeatedRequestsFollowTheFiles) {
    PageServer server("[Srv]\n[IndexPages]\n1=index.html\n2=index.htm\n");
    auto remove = [&](const char* relative) { std::filesystem::remove_all(server.root() / relative); };

    server.write("Script/docs/index.html", "first");
    EXPECT_EQ(server.get("/www/docs/").body, "first");
    EXPECT_EQ(server.get("/www/docs/").body, "first");
    remove("Script/docs/index.html");
    server.write("Script/docs/index.htm", "second");
    EXPECT_EQ(server.get("/www/docs/").body, "second");
    server.write("Script/docs/index.html", "first again");  // the first index page wins again
    EXPECT_EQ(server.get("/www/docs/").body, "first again");

    EXPECT_EQ(server.get("/www/late.html").body, kNotFound);
    server.write("Script/late.html", "late");
    EXPECT_EQ(server.get("/www/late.html").body, "late");

    server.write("Script/p.html", "file");
    EXPECT_EQ(server.get("/www/p.html").body, "file");
    server.write("Script/p.html", "edited");
    EXPECT_EQ(server.get("/www/p.html").body, "edited");
    remove("Script/p.html");
    EXPECT_EQ(server.get("/www/p.html").body, kNotFound);
    server.write("Script/p.html/index.html", "folder");
    EXPECT_EQ(server.get("/www/p.html").body, "folder");

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(server.get("/www/%2e%2e/SrvConfig.ini").body, kNoScript);
        EXPECT_EQ(server.get("/www/..%5cSrvConfig.ini").body, kNoScript);
    }
}

}  // namespace
