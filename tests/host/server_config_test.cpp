/*
 * Checks how SrvConfig.ini in the server root becomes a ServerConfig, with the default for each
 * setting that is missing or unusable. Most tests write a file, load it and compare fields, and
 * several also compare the file afterwards, because an ordinary load can change it. The load modes
 * differ in just that: which keys are read and whether SafeMode is written back. The restart and
 * upload tokens are read by separate functions that go to the file on each call.
 */
#include "kw/host/server_config.hpp"

#include <gtest/gtest.h>

#include "kw/host/ini_file.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using testing::TempDir;
using Lines = std::vector<std::u16string>;

TEST(ServerConfig, MissingFileGivesDefaultsAndCreatesSafeMode) {
    TempDir dir;
    ServerConfig c = loadServerConfig(dir.path());
    EXPECT_TRUE(c.safeMode);
    EXPECT_FALSE(c.saveLog);
    EXPECT_TRUE(c.af);
    EXPECT_FALSE(c.jsOrigin || c.gzip || c.callWww || c.staticPages);
    EXPECT_EQ(c.srvPort, u"8833");
    EXPECT_EQ(c.hosts, (Lines{u"*=.\\res", u"/cache=.\\cache"}));
    EXPECT_TRUE(c.hostsDefaulted);
    EXPECT_EQ(c.scriptDirs, (Lines{u".*=.\\Script"}));
    EXPECT_EQ(c.upload, u"/upload=.\\upload");
    EXPECT_TRUE(c.redirects.empty() && c.indexPages.empty() && c.contentTypes.empty() && c.blackList.empty());
    EXPECT_EQ(c.cacheControl, 0);
    EXPECT_EQ(c.codePage, 65001);
    // Only SafeMode is written out; the other defaults exist in the returned structure alone.
    EXPECT_EQ(dir.read("SrvConfig.ini"), "[Srv]\nSafeMode=1\n");
}

TEST(ServerConfig, SafeModeOffAppliesOnceAndIsWrittenBackOn) {
    TempDir dir;
    dir.write("SrvConfig.ini", "[Srv]\nSafeMode=0\nSrvPort=9000\n");
    // The caller gets the value as it stood before the load wrote 1 over it, so the second load
    // below already sees safe mode on. The port line must survive that rewrite.
    EXPECT_FALSE(loadServerConfig(dir.path()).safeMode);
    EXPECT_EQ(dir.read("SrvConfig.ini"), "[Srv]\nSafeMode=1\nSrvPort=9000\n");
    EXPECT_TRUE(loadServerConfig(dir.path()).safeMode);
}

// This mode still reports the stored SafeMode, but neither resets it nor creates a missing file.
TEST(ServerConfig, ReadOnlyLoadWritesNothing) {
    TempDir dir;
    dir.write("SrvConfig.ini", "[Srv]\nSafeMode=0\n");
    EXPECT_FALSE(loadServerConfig(dir.path(), ConfigLoad::ReadOnly).safeMode);
    EXPECT_EQ(dir.read("SrvConfig.ini"), "[Srv]\nSafeMode=0\n");
    TempDir empty;
    loadServerConfig(empty.path(), ConfigLoad::ReadOnly);
    EXPECT_FALSE(std::filesystem::exists(empty / "SrvConfig.ini"));
}

// SaveLog and SrvPort are set in the file, yet the result keeps their defaults. SafeMode is still
// turned back on in the file, as in a full load.
TEST(ServerConfig, UpdateModeReadsOnlySafeMode) {
    TempDir dir;
    dir.write("SrvConfig.ini", "[Srv]\nSafeMode=0\nSaveLog=1\nSrvPort=1\n");
    ServerConfig c = loadServerConfig(dir.path(), ConfigLoad::UpdateMode);
    EXPECT_FALSE(c.safeMode);
    EXPECT_FALSE(c.saveLog);
    EXPECT_EQ(c.srvPort, u"8833");
    EXPECT_EQ(dir.read("SrvConfig.ini"), "[Srv]\nSafeMode=1\nSaveLog=1\nSrvPort=1\n");
}

TEST(ServerConfig, EverySettingIsRead) {
    TempDir dir;
    dir.write("SrvConfig.ini",
              "[Srv]\nSaveLog=1\nAF=true\njsOrigin=1\ngzip=2\ncallwww=1\nstatic=-1\nSrvPort= 8080 \n"
              "CacheControl=3600\nCodePage=1252\n"
              "[Hosts]\n/img=./pictures\n*=.\\www\n"
              "[Script]\n^api\\.=.\\ApiScript\n"
              "[Redirect]\n^old\\.=http://new.example/\n"
              "[Upload]\n/up1=.\\a\n/up2=.\\b\n/up3=.\\c\n"
              "[IndexPages]\n1=default.htm\n2=index.html\n"
              "[ContentTypes]\nhtml,htm=text/html\n"
              "[BlackList]\n1=^10\\.\n"
              "[TrustedProxies]\n1=^192\\.168\\.1\\.1$\n");
    ServerConfig c = loadServerConfig(dir.path());
    EXPECT_TRUE(c.saveLog);
    EXPECT_TRUE(c.af);  // "true" is not an integer: the default
    // A switch is on for any integer but 0, so gzip=2 and static=-1 both count.
    EXPECT_TRUE(c.jsOrigin && c.gzip && c.callWww && c.staticPages);
    EXPECT_EQ(c.srvPort, u"8080");
    // The file has no /cache line, so the default one is added after the configured hosts, which
    // keep their order.
    EXPECT_EQ(c.hosts, (Lines{u"/img=./pictures", u"*=.\\www", u"/cache=.\\cache"}));
    // The added /cache line does not count as defaulting, since the section had hosts of its own.
    EXPECT_FALSE(c.hostsDefaulted);
    EXPECT_EQ(c.scriptDirs, (Lines{u"^api\\.=.\\ApiScript"}));
    EXPECT_EQ(c.redirects, (Lines{u"^old\\.=http://new.example/"}));
    // Only the first line of the upload section is used; /up2 and /up3 are ignored.
    EXPECT_EQ(c.upload, u"/up1=.\\a");
    // Index pages, the black list and the trusted proxies keep only the part after the equals
    // sign, so their keys 1 and 2 are mere labels. Hosts, scripts, redirects and content types
    // keep the whole line.
    EXPECT_EQ(c.indexPages, (Lines{u"default.htm", u"index.html"}));
    EXPECT_EQ(c.contentTypes, (Lines{u"html,htm=text/html"}));
    EXPECT_EQ(c.blackList, (Lines{u"^10\\."}));
    EXPECT_EQ(c.cacheControl, 3600);
    EXPECT_EQ(c.codePage, 1252);
    EXPECT_EQ(c.trustedProxies, (Lines{u"^192\\.168\\.1\\.1$"}));
}

TEST(ServerConfig, ConnectionCapsDefaultOffAndNeverNegative) {
    TempDir dir;
    EXPECT_EQ(loadServerConfig(dir.path()).maxConnections, 0);
    EXPECT_EQ(loadServerConfig(dir.path()).maxConnectionsPerIp, 0);
    dir.write("SrvConfig.ini", "[Srv]\nMaxConnections=5000\nMaxConnectionsPerIP=-3\n");
    ServerConfig c = loadServerConfig(dir.path());
    EXPECT_EQ(c.maxConnections, 5000);
    // A negative cap becomes 0, the same value as when the key is absent.
    EXPECT_EQ(c.maxConnectionsPerIp, 0);
}

TEST(ServerConfig, ScriptMemoryBudgetDefaultsToOneGibibyte) {
    TempDir dir;
    EXPECT_EQ(loadServerConfig(dir.path()).maxScriptMemory, uint64_t(1) << 30);
    dir.write("SrvConfig.ini", "[Srv]\nMaxScriptMemory=33554432\n");
    EXPECT_EQ(loadServerConfig(dir.path()).maxScriptMemory, 33554432u);
    // Zero, a negative number and plain text all give the default of 1073741824 bytes. The field
    // is unsigned, so -5 must be caught before it could turn into a huge budget.
    for (const char* unusable : {"0", "-5", "lots"}) {
        dir.write("SrvConfig.ini", std::string("[Srv]\nMaxScriptMemory=") + unusable + "\n");
        EXPECT_EQ(loadServerConfig(dir.path()).maxScriptMemory, uint64_t(1) << 30) << unusable;
    }
}

TEST(ServerConfig, IoThreadsDefaultToTheProcessorsAndNeverNegative) {
    TempDir dir;
    EXPECT_EQ(loadServerConfig(dir.path()).ioThreads, 0);
    dir.write("SrvConfig.ini", "[Srv]\nIoThreads=3\n");
    EXPECT_EQ(loadServerConfig(dir.path()).ioThreads, 3);
    dir.write("SrvConfig.ini", "[Srv]\nIoThreads=-2\n");
    // A negative count ends up as 0, like a missing key, and is not passed on.
    EXPECT_EQ(loadServerConfig(dir.path()).ioThreads, 0);
}

TEST(ServerConfig, BindAddressDefaultsToEveryIPv4Address) {
    TempDir dir;
    EXPECT_EQ(loadServerConfig(dir.path()).srvAddr, u"0.0.0.0");
    // A key that is present but empty is treated like a missing one, and blanks around an address
    // are trimmed.
    dir.write("SrvConfig.ini", "[Srv]\nSrvAddr=\n");
    EXPECT_EQ(loadServerConfig(dir.path()).srvAddr, u"0.0.0.0");
    dir.write("SrvConfig.ini", "[Srv]\nSrvAddr= 127.0.0.1 \n");
    EXPECT_EQ(loadServerConfig(dir.path()).srvAddr, u"127.0.0.1");
}

// A section holding nothing but a comment counts as empty and gets both default host lines.
TEST(ServerConfig, EmptyHostsSectionUsesDefaultRoot) {
    TempDir dir;
    dir.write("SrvConfig.ini", "[Hosts]\n; nothing here\n[Srv]\nAF=0\n");
    ServerConfig c = loadServerConfig(dir.path());
    EXPECT_EQ(c.hosts, (Lines{u"*=.\\res", u"/cache=.\\cache"}));
    EXPECT_FALSE(c.af);
}

TEST(ServerConfig, LiveKeysAreReadAndWrittenEachTime) {
    TempDir dir;
    dir.write("SrvConfig.ini", "[Srv]\nrtt=abc\n");
    EXPECT_EQ(readRestartToken(dir.path()), u"abc");
    EXPECT_EQ(readUploadToken(dir.path()), u"");
    // The file is replaced between two reads, so a token remembered from the first read would fail
    // the next check. A missing token reads as empty text.
    dir.write("SrvConfig.ini", "[Srv]\nrtt=xyz\nutt=u1\n");
    EXPECT_EQ(readRestartToken(dir.path()), u"xyz");
    EXPECT_EQ(readUploadToken(dir.path()), u"u1");
    writeAutoRestart(dir.path(), false);
    // AF was not in the file, so it is added at the end of the section and the tokens stay as they
    // were.
    EXPECT_EQ(dir.read("SrvConfig.ini"), "[Srv]\nrtt=xyz\nutt=u1\nAF=0\n");
}

// The first equals sign splits the line, so a value may contain more of them, as a=b=c shows. A
// line without one is all name and has an empty value.
TEST(ServerConfig, LineParts) {
    EXPECT_EQ(lineName(u"a=b=c"), u"a");
    EXPECT_EQ(lineValue(u"a=b=c"), u"b=c");
    EXPECT_EQ(lineName(u"abc"), u"abc");
    EXPECT_EQ(lineValue(u"abc"), u"");
}

}  // namespace
}  // namespace kw::server
