/*
 * Publishes one server state after another and checks that the free functions for safe mode, code
 * page and URL mapping answer from the latest one.
 */
#include "kw/host/server_state.hpp"

#include <gtest/gtest.h>

#include "kw/host/ansi_codepage.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

TEST(ServerState, PublishedStateServesPathsSafeModeAndCodePage) {
    auto state = std::make_shared<ServerState>();
    state->root = "/srv/site";
    state->config.safeMode = false;
    state->config.codePage = 1252;
    state->config.hosts = {u"*=./www", u"/cache=.\\cache"};
    publishServerState(state);
    EXPECT_FALSE(safeMode());
    EXPECT_EQ(ansiCodePage(), 1252);
    // The /cache entry wins over the * entry listed before it, and its prefix is replaced by the
    // mapped folder. Backslashes in a mapping come out as slashes.
    EXPECT_EQ(UrlToPath(u"/a/b.txt"), u"/srv/site/www/a/b.txt");
    EXPECT_EQ(UrlToPath(u"/cache/x.png"), u"/srv/site/cache/x.png");
    EXPECT_EQ(serverState()->root, "/srv/site");

    // A new object leaves safeMode and codePage unset, so the second round expects the defaults:
    // on and 65001.
    state = std::make_shared<ServerState>();
    state->root = "/srv/other";
    state->config.hosts = {u"*=.\\res", u"/cache=.\\cache"};
    publishServerState(state);
    EXPECT_TRUE(safeMode());
    EXPECT_EQ(ansiCodePage(), 65001);
    EXPECT_EQ(UrlToPath(u"/a.txt"), u"/srv/other/res/a.txt");
}

TEST(ServerState, VersionComesFromTheBuild) {
    EXPECT_EQ(serverVersion(), values::utf8ToUtf16(KW_SERVER_VERSION));
    EXPECT_NE(serverVersion().find(u'.'), std::u16string::npos);
}

}  // namespace
}  // namespace kw::server
