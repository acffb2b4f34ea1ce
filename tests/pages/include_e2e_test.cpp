// Include over loopback: output, variable isolation, folders, messages and
// nesting depth.
#include <gtest/gtest.h>

#include "kw/server/pages/include_function.hpp"
#include "page_server.hpp"

using testsupport::PageServer;
using testsupport::Reply;

namespace {

// Cuts out the msg text, still JSON-escaped; msg must be the last field. The 9 is the 7 characters
// of the key and opening quote plus the closing quote and brace. For
// {"result":"error","msg":"boom"}, at is 18 and the size 31, so 4 characters are taken from
// position 25. A body without msg comes back whole, which keeps a failed check readable.
std::string msgOf(const Reply& r) {
    auto at = r.body.find("\"msg\":\"");
    return at == std::string::npos ? r.body : r.body.substr(at + 7, r.body.size() - at - 9);
}

class Includes : public ::testing::Test {
protected:
    PageServer server;
};

TEST_F(Includes, InsertsOutputAndSharesNoVariables) {
    server.write("Script/inc/part.html", "literal part");
    server.write("Script/inc/vars.html", "[<? $x ?>]<? $y := 5 ?>");
    server.write("Script/page.html",
                 "<? Include('inc/part.html') ?>|<? $x := 1 ?><? Include('inc/vars.html') ?>(<? $y ?>)"
                 "<? $t := Include('inc/part.html') ?>{<? $t ?>}");
    // The empty brackets show that the included file does not see the caller's $x, and the empty
    // parentheses that its $y does not come back. Include also returns the output as a value: the
    // assignment to $t prints nothing, and the braces show the stored text.
    EXPECT_EQ(server.get("/www/page.html").body, "literal part|[](){literal part}");
}

TEST_F(Includes, Messages) {
    server.write("Script/bad.html", "x<? IF 1 THEN ?>");
    server.write("Script/raise.html", "<? Error('inner') ?>");
    struct Row {
        const char* call;
        const char* msgStart;
    };
    // A name of blanks counts as empty, yet a leading blank is not trimmed: ' page.html' would
    // otherwise find the calling page itself. Paths that climb out of the folder get the same
    // answer as a missing file, so the message does not tell the two apart.
    const Row rows[] = {
        {"Include(' ')", "Include:Script file name is not allowed to be empty!"},
        {"Include('none.html')", "Include:The referenced script file does not exist!"},
        {"Include(' page.html')", "Include:The referenced script file does not exist!"},
        {"Include('../SrvConfig.ini')", "Include:The referenced script file does not exist!"},
        {"Include('..\\\\SrvConfig.ini')", "Include:The referenced script file does not exist!"},
        {"Include('inc')", "Include:The referenced script file does not exist!"},
        {"Include('bad.html')", "Include:Referenced script execution error:[1:"},
        {"Include('raise.html')", "Include:Referenced script execution error:"},
    };
    // Makes inc an existing folder, so Include('inc') shows that a folder is not accepted as a
    // script file.
    server.write("Script/inc/keep.html", "");
    for (const Row& r : rows) {
        server.write("Script/page.html", std::string("<? ") + r.call + " ?>");
        Reply rep = server.get("/www/page.html");
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test; the rest of the message is left open.
        EXPECT_EQ(msgOf(rep).rfind(r.msgStart, 0), 0u) << r.call << " -> " << rep.body;
        EXPECT_NE(rep.body.find("\"result\":\"error\""), std::string::npos) << rep.body;
    }
    server.write("Script/page.html", "<? Include('bad.html') ?>");
    std::string m = msgOf(server.get("/www/page.html"));
    EXPECT_NE(m.find("Kwelbrix"), std::string::npos) << m;
    EXPECT_EQ(m.find("EKwScript"), std::string::npos) << m;
}

// 64 levels are allowed; the 65th is refused with its own message, and the
// server keeps serving.
TEST_F(Includes, NestingIsBounded) {
    // File i includes file i + 1, and f65 prints "bottom". Starting at f2 runs 64 includes (f2 to
    // f65); starting at f1 runs 65, one more than allowed.
    for (int i = 1; i <= 65; ++i)
        server.write("Script/chain/f" + std::to_string(i) + ".html",
                     i == 65 ? std::string("bottom") : "<? Include('chain/f" + std::to_string(i + 1) + ".html') ?>");
    server.write("Script/ok.html", "<? Include('chain/f2.html') ?>");
    EXPECT_EQ(server.get("/www/ok.html").body, "bottom");  // 64 levels
    server.write("Script/deep.html", "<? Include('chain/f1.html') ?>");
    Reply deep = server.get("/www/deep.html");
    EXPECT_NE(deep.body.find("Script inclusion nested too deeply!"), std::string::npos) << deep.body.substr(0, 300);
    // A file that includes itself runs into the same depth limit, so a cycle ends with an error
    // too.
    server.write("Script/self.html", "<? Include('self.html') ?>");
    Reply self = server.get("/www/self.html");
    EXPECT_NE(self.body.find("Script inclusion nested too deeply!"), std::string::npos);
    EXPECT_EQ(server.get("/health").body, "{\"status\": \"ok\"}");
}

class HostFolders : public ::testing::Test {
protected:
    // The key is a pattern for the Host header: a host starting with "api." gets its scripts from
    // ApiScript.
    PageServer server{"[Srv]\n[Script]\n^api\\.=./ApiScript\n"};
};

TEST_F(HostFolders, SiblingScriptFoldersAreReachable) {
    server.write("Script/shared.html", "shared");
    // Plain names resolve in the folder chosen for the host, and ".." may lead to the sibling
    // script folder. The same ".." in b.html is refused because it lands on a file in the root,
    // outside the script folders.
    server.write("ApiScript/a.html", "<? Include('../Script/shared.html') ?>+<? Include('own.html') ?>");
    server.write("ApiScript/own.html", "own");
    server.write("ApiScript/b.html", "<? Include('../SrvConfig.ini') ?>");
    auto ask = [&](const char* target) {
        // The request is written by hand because its Host header selects the script folder.
        return server.raw(std::string("GET ") + target + " HTTP/1.1\r\nHost: api.example\r\nConnection: close\r\n\r\n");
    };
    EXPECT_EQ(ask("/www/a.html").body, "shared+own");
    EXPECT_EQ(msgOf(ask("/www/b.html")), "Include:The referenced script file does not exist!");
}

}  // namespace

namespace {

// A second page pipeline on the same function group takes Include over; the
// first one going away leaves it working.
TEST(IncludeRegistration, FollowsTheNewestPipeline) {
    kw::script::TKwFunctionGroup group;
    kw::server::MemorySessionStore store;
    // Both pipelines share the group and the store, which are declared first and so outlive them.
    auto make = [&] {
        kw::server::PageServices s;
        s.functions = &group;
        s.sessions = &store;
        return std::make_unique<kw::server::ScriptPages>(std::move(s));
    };
    auto first = make();
    kw::script::TKwFunction* fn = group.FindIndexed(u"Include");
    ASSERT_NE(fn, nullptr);
    auto second = make();
    EXPECT_EQ(group.FindIndexed(u"Include"), fn);  // one function, re-pointed
    // The handler already belongs to the second pipeline, so the first one must leave it alone on
    // its way out. Clearing it regardless of its owner would break Include for the pipeline still
    // running.
    first.reset();
    ASSERT_NE(fn->NativeHandler().invoke, nullptr);
    EXPECT_EQ(fn->NativeHandler().state, &second->runtime());
    second.reset();
    // The function stays in the group, but its handler is cleared, so no call can reach the
    // runtime that has just been destroyed.
    EXPECT_EQ(fn->NativeHandler().invoke, nullptr);
}

}  // namespace
