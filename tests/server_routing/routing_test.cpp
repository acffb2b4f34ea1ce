/*
 * Follows a request path through routing: splitting into segments, the accept, leave or close
 * decision, the choice of a handler, and the script file the path names. The later tests run on a
 * temporary server root with a Script folder and a few files beside it, and a large part of them
 * checks that no path leads out of that folder. Googletest builds a new fixture for each test, so
 * a test may change the configuration or add files without affecting the others.
 */
#include "kw/server/routing/routing.hpp"
#include "kw/host/paths.hpp"
#include "kw/regex/regex.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using testing::TempDir;
using values::utf16ToUtf8;

TEST(Segments, SplitAndJoin) {
    EXPECT_EQ(splitSegments("/"), (std::vector<std::string>{""}));
    EXPECT_EQ(splitSegments("/www/a/b.html"), (std::vector<std::string>{"www", "a", "b.html"}));
    // Each slash opens a segment, so a trailing slash leaves an empty last one, and the segments
    // of "//x/" are "", "x" and "".
    EXPECT_EQ(splitSegments("//x/"), (std::vector<std::string>{"", "x", ""}));
    EXPECT_EQ(joinSegments({"www", "a"}), "/www/a");
}

TEST(KwDPCheckRequest, Table) {
    struct Case {
        const char* fileName;
        bool callWww;
        CheckOutcome outcome;
        const char* newName;
    };
    // Only the first segment is tested, for a reserved name as a whole word in exact case: the dot
    // in "info.json" ends the word, while "asked" has no word end after "ask". With callWww, "www"
    // is appended to a blank first segment and the rest is kept, so "//" becomes "/www/" and "/ /"
    // becomes "/ www/".
    const Case cases[] = {
        {"/www/page.html", false, CheckOutcome::Accept, "/www/page.html"},
        {"/WWW/page.html", false, CheckOutcome::Leave, "/WWW/page.html"},
        {"/info.json", false, CheckOutcome::Accept, "/info.json"},
        {"/health", false, CheckOutcome::Accept, "/health"},
        {"/upfiles/x", false, CheckOutcome::Accept, "/upfiles/x"},
        {"/my-ask/x", false, CheckOutcome::Accept, "/my-ask/x"},  // "ask" as a whole word
        {"/asked/x", false, CheckOutcome::Leave, "/asked/x"},
        {"/res/www/a.css", false, CheckOutcome::Leave, "/res/www/a.css"},
        {"/", false, CheckOutcome::Leave, "/"},
        {"/", true, CheckOutcome::Accept, "/www"},
        {"//", true, CheckOutcome::Accept, "/www/"},
        {"/ /", true, CheckOutcome::Accept, "/ www/"},
        {"/index.html", true, CheckOutcome::Leave, "/index.html"},
    };
    for (const auto& c : cases) {
        RoutingConfig config;
        config.callWww = c.callWww;
        ScriptCheck r = KwDPCheckRequest(config, false, u"127.0.0.1", c.fileName);
        EXPECT_EQ(r.outcome, c.outcome) << c.fileName;
        EXPECT_EQ(r.fileName, c.newName) << c.fileName;
    }
}

// The reserved-name check agrees with the regular expression it stands for.
TEST(KwDPCheckRequest, ReservedNamesMatchTheWholeWordPattern) {
    const std::u16string pattern = u"\\b(health|info|restart|www|ask|upfile|upfile2|upcache|upfiles)\\b";
    // Digits and "_" continue a word while "-" and "." end it, so these pieces build both hits
    // such as "x-ask" and near misses such as "ask_". "\xC3\xA9" is one character in two UTF-8
    // bytes, which tests the word border next to non-ASCII text.
    const char* pieces[] = {"www", "ask", "info", "upfile", "2", "s",        "cache",
                            "_",   "-",   ".",    "x",      "W", "\xC3\xA9", "9"};
    // A fixed seed gives the same segments on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    RoutingConfig config;
    for (int round = 0; round < 5000; ++round) {
        std::string segment;
        // Joins one to five pieces, since n starts at 0 to 4 and the loop still runs at 0.
        for (int n = rng() % 5; n >= 0; --n) segment += pieces[rng() % std::size(pieces)];
        bool expected = regex::search(pattern, values::utf8ToUtf16(segment));
        EXPECT_EQ(KwDPCheckRequest(config, false, u"", "/" + segment + "/x").outcome == CheckOutcome::Accept, expected)
            << segment;
    }
}

TEST(KwDPCheckRequest, BlackListAndRestartPending) {
    RoutingConfig config;
    config.blackList = {u"^10\\.", u"^192\\.168\\.1\\.5$"};
    EXPECT_EQ(KwDPCheckRequest(config, false, u"10.1.2.3", "/www/a").outcome, CheckOutcome::Close);
    // "/res/a.css" would otherwise be left alone, so the black list is weighed before the name.
    EXPECT_EQ(KwDPCheckRequest(config, false, u"10.1.2.3", "/res/a.css").outcome, CheckOutcome::Close);
    EXPECT_EQ(KwDPCheckRequest(config, false, u"192.168.1.5", "/www/a").outcome, CheckOutcome::Close);
    EXPECT_EQ(KwDPCheckRequest(config, false, u"192.168.1.50", "/www/a").outcome, CheckOutcome::Accept);
    EXPECT_EQ(KwDPCheckRequest(config, false, u"", "/www/a").outcome, CheckOutcome::Accept);
    // With the second argument true even a listed address gets Leave instead of Close, so this
    // flag outranks the black list.
    EXPECT_EQ(KwDPCheckRequest(config, true, u"10.1.2.3", "/www/a").outcome, CheckOutcome::Leave);
    config.blackList = {u"(broken"};
    // A black list pattern that does not compile raises an error; it is not passed over as a
    // non-match.
    EXPECT_THROW(KwDPCheckRequest(config, false, u"1.2.3.4", "/www/a"), values::KwError);
}

TEST(Dispatch, FirstSegmentIgnoringCase) {
    // The whole first segment must equal a handler name, whatever its case. This differs from
    // KwDPCheckRequest, which accepts "/info.json" and "/my-ask" although no handler exists for
    // them, and leaves "/WWW" alone.
    const std::pair<const char*, DispatchTarget> cases[] = {
        {"/health", DispatchTarget::Health},     {"/INFO", DispatchTarget::Info},
        {"/restart", DispatchTarget::Restart},   {"/www/a.html", DispatchTarget::ScriptPage},
        {"/Ask/x", DispatchTarget::ScriptPage},  {"/upfile", DispatchTarget::UpFile},
        {"/upfile2", DispatchTarget::UpFile2},   {"/upcache", DispatchTarget::UpCache},
        {"/upfiles/a", DispatchTarget::UpFiles}, {"/info.json", DispatchTarget::None},
        {"/my-ask", DispatchTarget::None},
    };
    for (const auto& [name, target] : cases) EXPECT_EQ(dispatchHandler(name), target) << name;
}

// Holds a server root on disk and the configuration that points to it. The resolve helper reads
// config at each call, so a test can change a setting between two calls and compare the results.
class ScriptRoutingTest : public ::testing::Test {
protected:
    ScriptRoutingTest() {
        config.root = dir.path();
        // An entry is a host pattern, "=", and a folder relative to the root; ".*" takes every
        // host.
        config.scriptDirs = {u".*=.\\Script"};
        config.indexPages = {u"default.htm", u"index.html"};
        dir.write("Script/index.html", "root index");
        dir.write("Script/page.html", "page");
        dir.write("Script/docs/index.html", "docs index");
        dir.write("Script/news.html", "news");
        dir.write("Script/\xE4\xB8\xAD.html", "cjk");
        // This file and secret.html lie beside Script, so a path that climbs out of the folder has
        // real files to reach.
        dir.write("SrvConfig.ini", "[Srv]\n");
        dir.write("secret.html", "outside");
        // Ends in a slash, the form in which chooseScriptFolder returns a folder.
        folder = values::utf8ToUtf16(dir.path().string()) + u"/Script/";
    }
    ScriptTarget resolve(std::string_view fileName) { return resolveScriptFile(config, folder, fileName); }
    std::string inside(const std::string& rel) { return (dir.path() / "Script" / rel).string(); }

    TempDir dir;
    RoutingConfig config;
    std::u16string folder;
};

TEST_F(ScriptRoutingTest, FilesAndIndexPages) {
    struct Case {
        const char* fileName;
        const char* script;  // relative to Script/, nullptr: no script file
        const char* seenName;
    };
    // The first segment picks the handler and is not part of the script path. The rest is
    // percent-decoded and trimmed to find the file, while the name in the result stays encoded. A
    // directory gets its index page with or without a trailing slash. A missing file still counts
    // as found, because found means that the path names a script, not that the script exists.
    const Case cases[] = {
        {"/www/page.html", "page.html", "/www/page.html"},
        {"/ask/page.html", "page.html", "/ask/page.html"},
        {"/www/", "index.html", "/www/index.html"},
        {"/www", "index.html", "/www/index.html"},
        {"/www/docs/", "docs/index.html", "/www/docs/index.html"},
        {"/www/docs", "docs/index.html", "/www/docs/index.html"},
        {"/www/%E4%B8%AD.html", "\xE4\xB8\xAD.html", "/www/%E4%B8%AD.html"},
        {"/www/%20page.html%20", "page.html", "/www/%20page.html%20"},
        {"/www/missing.html", "missing.html", "/www/missing.html"},
        {"/www/nothing/", "nothing", "/www/nothing"},
    };
    for (const auto& c : cases) {
        ScriptTarget t = resolve(c.fileName);
        ASSERT_TRUE(t.found) << c.fileName;
        EXPECT_EQ(utf16ToUtf8(t.scriptFile), inside(c.script)) << c.fileName;
        EXPECT_EQ(t.fileName, c.seenName) << c.fileName;
        EXPECT_TRUE(t.queryParams.empty());
    }
}

TEST_F(ScriptRoutingTest, BlankFirstSegmentNamesNoScript) {
    // Segment 1 blank: no script file, even when later segments name one.
    for (const char* name : {"/www//page.html", "/www/ /page.html"}) EXPECT_FALSE(resolve(name).found) << name;
    // "/www/" has a blank segment 1 too and normally resolves through an index page; without
    // configured index pages nothing is left to name a script.
    config.indexPages = {};
    EXPECT_FALSE(resolve("/www/").found);
}

TEST_F(ScriptRoutingTest, IndexPagesInConfiguredOrder) {
    // Both index pages now exist, and default.htm wins because it comes first in indexPages.
    dir.write("Script/default.htm", "first");
    ScriptTarget t = resolve("/www/");
    EXPECT_EQ(utf16ToUtf8(t.scriptFile), inside("default.htm"));
    config.indexPages = {};
    EXPECT_FALSE(resolve("/www/").found);
}

TEST_F(ScriptRoutingTest, PseudoStaticNames) {
    config.staticPages = true;
    using Params = std::vector<std::pair<std::u16string, std::u16string>>;
    struct Case {
        const char* fileName;
        const char* script;
        Params params;
    };
    // The name is split at "_": the first part is the script, the others form key and value pairs,
    // so "news_id_7.html" gives news.html with id=7. Empty parts are skipped, which makes
    // "a__x__1" the same as "a_x_1", and the script ends in .html even when the request said .htm.
    const Case cases[] = {
        {"/www/news_id_7.html", "news.html", {{u"id", u"7"}}},
        {"/www/list_page_2_size_10.htm", "list.html", {{u"page", u"2"}, {u"size", u"10"}}},
        {"/www/a_b_c.html", "a.html", {{u"b", u"c"}}},
        {"/www/a_b.html", "a.html", {}},  // unpaired part ignored
        {"/www/a__x__1.html", "a.html", {{u"x", u"1"}}},
        {"/www/about.html", "about.html", {}},
    };
    for (const auto& c : cases) {
        ScriptTarget t = resolve(c.fileName);
        ASSERT_TRUE(t.found) << c.fileName;
        EXPECT_EQ(utf16ToUtf8(t.scriptFile), inside(c.script)) << c.fileName;
        EXPECT_EQ(t.queryParams, c.params) << c.fileName;
    }
    // With the setting off, underscores have no meaning and the whole name is the script.
    config.staticPages = false;
    EXPECT_EQ(utf16ToUtf8(resolve("/www/news_id_7.html").scriptFile), inside("news_id_7.html"));
}

// Request paths that try to reach a file outside the script folder: none may name
// a script file outside it.
TEST_F(ScriptRoutingTest, HostilePathsNeverLeaveTheScriptFolder) {
    // The spellings cover encoded dots and slashes, backslashes, double encoding, overlong UTF-8,
    // full-width dots, NUL bytes and a drive prefix.
    const char* hostile[] = {
        "/www/%2e%2e/SrvConfig.ini",     "/www/..%5cSrvConfig.ini",       "/www/%2E%2E%2FSrvConfig.ini",
        "/www/../SrvConfig.ini",         "/www/.%2e/secret.html",         "/www/%2e./secret.html",
        "/www/..%2fsecret.html",         "/www/a/..%2f..%2fsecret.html",  "/www/..\\secret.html",
        "/www/%5c..%5csecret.html",      "/www/%c0%ae%c0%ae/secret.html", "/www/%e0%80%ae%e0%80%ae/x",
        "/www/%00/../secret.html",       "/www/page.html%00.txt",         "/www/c:%5csecret.html",
        "/www//../secret.html",          "/www/%2F..%2Fsecret.html",      "/www/docs/../../secret.html",
        "/www/%252e%252e/secret.html",   "/www/ ../secret.html",          "/www/.. /secret.html",
        "/www/+../secret.html",          "/WWW/../secret.html",           "/www/%2e%2e",
        "/www/%u002e%u002e/secret.html", "/www/..;/secret.html",          "/www/%EF%BC%8E%EF%BC%8E/secret.html",
        "/www/../SCRIPT/page.html",      "/www/../Script/../secret.html", "/www/%2e%2e/script/../secret.html",
        "/www/.../secret.html",          "/www/%2e%2e%2e%2e/secret.html", "/www/..%255c/secret.html",
    };
    const std::string scriptDir = (dir.path() / "Script").string();
    for (bool pseudo : {false, true}) {
        config.staticPages = pseudo;
        for (const char* name : hostile) {
            ScriptTarget t = resolve(name);
            // Refusing the path is a valid result; only a path that names a script has to pass the
            // checks below.
            if (!t.found) continue;
            std::filesystem::path p = utf16ToUtf8(t.scriptFile);
            EXPECT_TRUE(pathWithin(p, scriptDir) && p != scriptDir) << name << " -> " << p;
            // A path like Script/../secret.html begins with the folder's name and still leads out,
            // so ".." is ruled out as a path element. Names such as "..." remain allowed.
            for (const auto& part : p) EXPECT_NE(part, "..") << name << " -> " << p;
            // C file functions stop at a NUL, so "page.html\0.txt" would open a different file
            // from the one that was checked.
            EXPECT_EQ(p.string().find('\0'), std::string::npos) << name;
        }
    }
}

TEST_F(ScriptRoutingTest, RandomRequestPathsStayInside) {
    const char* pieces[] = {"/",   "..",     ".",         "%2e",  "%2E",  "%2f", "%5c", "\\", "%00", ":",
                            "%3a", "%c0%ae", "page.html", "docs", "_id_", "x",   "%20", "+",  "%25"};
    const std::string scriptDir = (dir.path() / "Script").string();
    std::mt19937 rng(5);
    int found = 0;
    for (bool pseudo : {false, true}) {
        config.staticPages = pseudo;
        for (int round = 0; round < 3000; ++round) {
            std::string name = "/www/";
            for (int n = 1 + rng() % 7; n > 0; --n) name += pieces[rng() % std::size(pieces)];
            ScriptTarget t = resolve(name);
            if (!t.found) continue;
            ++found;
            std::filesystem::path p = utf16ToUtf8(t.scriptFile);
            ASSERT_TRUE(pathWithin(p, scriptDir) && p != scriptDir) << name << " -> " << p;
            for (const auto& part : p) ASSERT_NE(part, "..") << name;
        }
    }
    // Unresolved paths are skipped, so without this minimum out of 6000 rounds the test could pass
    // having checked next to nothing.
    EXPECT_GT(found, 500);
}

TEST_F(ScriptRoutingTest, EncodedDotSegmentsAreRefused) {
    // Stricter than the containment tests, which also accept a path that resolves inside the
    // folder: these must name no script at all.
    for (const char* name : {"/www/%2e%2e/SrvConfig.ini", "/www/..%5cSrvConfig.ini", "/www/%2e%2e%2fSrvConfig.ini"})
        EXPECT_FALSE(resolve(name).found) << name;
}

TEST_F(ScriptRoutingTest, ScriptFolderByHost) {
    // Entries are tried in order, so the catch-all stands last; a folder may be written with or
    // without ".\".
    config.scriptDirs = {u"^api\\.=.\\ApiScript", u"^admin\\.=Admin", u".*=.\\Script"};
    const std::u16string root = values::utf8ToUtf16(dir.path().string());
    EXPECT_EQ(chooseScriptFolder(config, u"api.example.com"), root + u"/Script/");  // folder missing: default
    std::filesystem::create_directories(dir / "ApiScript");
    std::filesystem::create_directories(dir / "Admin");
    // The pattern is anchored only at the start, so a port after the host name does not disturb
    // the match.
    EXPECT_EQ(chooseScriptFolder(config, u"api.example.com:8833"), root + u"/ApiScript/");
    EXPECT_EQ(chooseScriptFolder(config, u"admin.example.com"), root + u"/Admin/");
    EXPECT_EQ(chooseScriptFolder(config, u"www.api.example.com"), root + u"/Script/");
    config.scriptDirs = {u"^nomatch$=.\\ApiScript"};
    // ApiScript exists by now, so it is the unmatched host that leads to the default Script
    // folder, which no entry names here.
    EXPECT_EQ(chooseScriptFolder(config, u"x"), root + u"/Script/");
}

}  // namespace
}  // namespace kw::server
