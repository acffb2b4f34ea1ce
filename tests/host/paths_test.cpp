/*
 * Checks how configured folders and virtual URL paths become absolute paths under the server root.
 * Tables fix the exact results of getPath and UrlToPath; a list of awkward paths and a random run
 * then check only the rule that a result stays in a mapped folder. That rule is tested with
 * pathWithin, which has its own test here. Most paths are made up and need not exist on disk,
 * since the mapping works on names; only the link test builds real folders.
 */
#include "kw/host/paths.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kw/values/utf.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using values::u16;
const std::filesystem::path kRoot = "/srv/kw";
// Each line maps a virtual prefix to a folder, and the star takes the paths that no other prefix
// claims.
const std::vector<std::u16string> kDefaultHosts = {u"*=.\\res", u"/cache=.\\cache"};

// Either kind of slash separates parts, a leading one makes the path absolute, and anything else
// hangs below the root. Dot parts and doubled slashes are resolved, letter case is kept, and the
// result ends with a slash: a/../b gives /srv/kw/b/.
TEST(GetPath, Table) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u".\\res", u"/srv/kw/res/"}, {u"./res", u"/srv/kw/res/"},
        {u"res", u"/srv/kw/res/"},    {u"Res\\Sub\\", u"/srv/kw/Res/Sub/"},
        {u"/var/www", u"/var/www/"},  {u"\\var\\www", u"/var/www/"},
        {u".\\", u"/srv/kw/"},        {u"", u"/srv/kw/"},
        {u"a/../b", u"/srv/kw/b/"},   {u"./a/./b//c", u"/srv/kw/a/b/c/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(getPath(kRoot, in), out) << values::utf16ToUtf8(in);
}

// A prefix matches whole parts without regard to case: /CACHE/x.png goes to the cache folder,
// while /cachefile.txt falls through to res. The colon of a drive letter is dropped, so d: becomes
// a folder named d. A path that is just the prefix gives the mapped folder with a closing slash,
// and a bare slash gives an empty result.
TEST(UrlToPath, DefaultHostList) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/a/b.txt", u"/srv/kw/res/a/b.txt"},
        {u"a/b.txt", u"/srv/kw/res/a/b.txt"},
        {u"/cache/x.png", u"/srv/kw/cache/x.png"},
        {u"/CACHE/x.png", u"/srv/kw/cache/x.png"},
        {u"/cache/sub/x.png", u"/srv/kw/cache/sub/x.png"},
        {u"d:\\x\\y.txt", u"/srv/kw/res/d/x/y.txt"},
        {u"/cache", u"/srv/kw/cache/"},
        {u"/cache/", u"/srv/kw/cache/"},
        {u"/top.txt", u"/srv/kw/res/top.txt"},
        {u"/Mixed/Case.TXT", u"/srv/kw/res/Mixed/Case.TXT"},
        {u"/", u""},
        {u"", u""},
        {u"/a//b.txt", u"/srv/kw/res/a/b.txt"},
        {u"/cachefile.txt", u"/srv/kw/res/cachefile.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlToPath(kRoot, kDefaultHosts, in), out) << values::utf16ToUtf8(in);
}

TEST(UrlToPath, VirtualFoldersAndAbsoluteFolders) {
    // The star stands first here, yet /img/a.png still goes to /data/pictures, so the catch-all
    // applies only after the named prefixes have been tried.
    const std::vector<std::u16string> hosts = {u"*=./www", u"/img=/data/pictures", u"/img/thumbs=./thumbs",
                                               u"/docs=docs", u"/cache=.\\cache"};
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/img/a.png", u"/data/pictures/a.png"},
        {u"/img/thumbs/a.png", u"/data/pictures/thumbs/a.png"},  // the first prefix wins
        {u"/docs/x/y/z.md", u"/srv/kw/docs/x/y/z.md"},
        {u"/other/z.md", u"/srv/kw/www/other/z.md"},
        {u"/img", u"/data/pictures/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlToPath(kRoot, hosts, in), out) << values::utf16ToUtf8(in);
}

// Virtual paths that try to leave their folder: every result must stay inside the
// folder its prefix maps to.
TEST(UrlToPath, HostilePathsStayInside) {
    const std::u16string hostile[] = {
        u"/..",
        u"/../SrvConfig.ini",
        u"/a/../../b.txt",
        u"/a/..",
        u"..\\..\\SrvConfig.ini",
        u"/cache/../SrvConfig.ini",
        u"/cache/../../etc/passwd",
        u"/....//SrvConfig.ini",
        u"/.../../x",
        u"/./../x",
        u"\\..\\x",
        u"/a/..\\..\\x",
        u"/cache/..",
        u"C:\\..\\..\\x",
        u"/a/.:./x",
        u"/a/./.././x",
        u"../",
        u"/cache/./../../x",
        u"/CACHE/../../SrvConfig.ini",
        u"/CaChE/..\\..\\x",
        u"/RES/../../x",
        u"/Cache/...\\..\\x",
        u"/%2e%2e/x",
        u"/res/..../x",
    };
    for (const auto& in : hostile) {
        std::u16string out = UrlToPath(kRoot, kDefaultHosts, in);
        // An empty result names no file, so there is nothing to check.
        if (out.empty()) continue;
        std::filesystem::path p = values::utf16ToUtf8(out);
        EXPECT_TRUE(pathWithin(p, "/srv/kw/res") || pathWithin(p, "/srv/kw/cache"))
            << values::utf16ToUtf8(in) << " -> " << p;
        // This looks for two dots anywhere in the text, so a part such as "..." left in the result
        // would fail as well.
        EXPECT_EQ(out.find(u".."), std::u16string::npos) << values::utf16ToUtf8(out);
    }
}

// Random virtual paths built from the pieces that path attacks use: every result
// lies inside one of the mapped folders and has no ".." component.
TEST(UrlToPath, RandomPathsStayInside) {
    const std::vector<std::u16string> hosts = {u"*=./res", u"/img=/data/img", u"/cache=.\\cache"};
    const char16_t* pieces[] = {u"..",  u".",   u"/",   u"\\", u":",  u"a",   u"cache", u"CACHE",
                                u"img", u"res", u"...", u"//", u"\0", u"%2e", u"x.txt"};
    // The fixed seed gives the same 10000 paths on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    int mapped = 0;
    for (int round = 0; round < 10000; ++round) {
        std::u16string path;
        // Joins one to eight pieces; with no separator between them, neighbours can also merge, as
        // "." and "." into "..".
        for (int n = 1 + rng() % 8; n > 0; --n) path += pieces[rng() % std::size(pieces)];
        std::u16string out = UrlToPath(kRoot, hosts, path);
        if (out.empty()) continue;
        ++mapped;
        std::filesystem::path p = values::utf16ToUtf8(out);
        bool inside = pathWithin(p, "/srv/kw/res") || pathWithin(p, "/data/img") || pathWithin(p, "/srv/kw/cache");
        ASSERT_TRUE(inside) << values::utf16ToUtf8(path) << " -> " << p;
        for (const auto& part : p) ASSERT_NE(part, "..") << values::utf16ToUtf8(path);
    }
    // Without this the loop could pass merely because nearly all results were empty and skipped.
    EXPECT_GT(mapped, 1000);  // most random paths do name a file
}

// A folder counts as within itself, with or without a closing slash. Comparison goes part by part,
// so resx is not inside res although the text begins the same.
TEST(PathWithin, CaseSensitiveAndSegmentAware) {
    EXPECT_TRUE(pathWithin("/srv/kw/res/a", "/srv/kw/res"));
    EXPECT_TRUE(pathWithin("/srv/kw/res", "/srv/kw/res/"));
    EXPECT_FALSE(pathWithin("/srv/kw/resx/a", "/srv/kw/res"));
    EXPECT_FALSE(pathWithin("/srv/kw/RES/a", "/srv/kw/res"));
    EXPECT_FALSE(pathWithin("/srv/kw/res/../x", "/srv/kw/res"));
    EXPECT_TRUE(pathWithin("/x", "/"));
}

TEST(ServerRoot, OptionThenEnvironmentThenExecutableFolder) {
    ::setenv("KWELBRIX_ROOT", "/from/env/", 1);
    EXPECT_EQ(resolveServerRoot("/opt/site/"), "/opt/site");
    EXPECT_EQ(resolveServerRoot(""), "/from/env");
    ::setenv("KWELBRIX_ROOT", "", 1);
    // A variable that is set but empty counts as not set, so the folder of the executable is used.
    EXPECT_EQ(resolveServerRoot(""), executablePath().parent_path());
    ::unsetenv("KWELBRIX_ROOT");
    // A relative option is taken from the current folder, not from that of the executable.
    EXPECT_EQ(resolveServerRoot("rel"), std::filesystem::current_path() / "rel");
    // This ties the test to the name of its own binary; renaming the build target breaks it.
    EXPECT_EQ(executableName(), "host_test");
}

TEST(UrlToPath, SymbolicLinksInsideARootAreFollowed) {
    testing::TempDir dir;
    dir.write("shared/data.txt", "linked");
    std::filesystem::create_directories(dir / "res");
    std::filesystem::create_directory_symlink(dir / "shared", dir / "res" / "link");
    std::u16string out = UrlToPath(dir.path(), kDefaultHosts, u"/link/data.txt");
    // The result keeps the name of the link and not its target; opening the file is what follows
    // the link.
    EXPECT_EQ(out, values::utf8ToUtf16((dir / "res/link/data.txt").string()));
    EXPECT_EQ(testing::TempDir::readFile(values::utf16ToUtf8(out)), "linked");
}

}  // namespace
}  // namespace kw::server
