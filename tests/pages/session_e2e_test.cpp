// Sessions across requests over loopback: the cookie round trip, the four lock
// types, holding and waiting, variables and counts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "page_server.hpp"

using testsupport::PageServer;
using testsupport::Reply;

namespace {

class Sessions : public ::testing::Test {
protected:
    PageServer server;
    // As seen from client address ip (X-Real-IP from the trusted loopback) and
    // with the X-Forwarded-For value fwd.
    Reply as(const std::string& target, const std::string& ip, const std::string& fwd = "") {
        std::string h = "X-Real-IP: " + ip + "\r\n";
        if (!fwd.empty()) h += "X-Forwarded-For: " + fwd + "\r\n";
        return server.get(target, h);
    }
};

TEST_F(Sessions, CookieKeepsTheVisitorsSession) {
    server.write("Script/count.html",
                 "<? IF NOT SESSION.FIND[REQUEST.COOKIE.SID] THEN BEGIN SESSION.OPEN; "
                 "RESPONSE.COOKIE.SID := SESSION.ID; SESSION.HITS := 0 END; "
                 "SESSION.HITS := SESSION.HITS + 1; SESSION.HITS ?>");
    Reply first = server.get("/www/count.html");
    EXPECT_EQ(first.body, "1");
    std::string cookie = first.header("set-cookie");
    ASSERT_EQ(cookie.rfind("SID=", 0), 0u) << cookie;
    EXPECT_EQ(cookie.size(), 4u + 32u);  // 128 random bits as hex
    for (const char* want : {"2", "3"})
        EXPECT_EQ(server.get("/www/count.html", "Cookie: " + cookie + "\r\n").body, want);
    EXPECT_EQ(server.get("/www/count.html").body, "1");  // no cookie: a new session
    EXPECT_EQ(server.sessions().counts().total, 2);
    EXPECT_EQ(server.sessions().counts().locked, 0);  // released when each request ended
}

TEST_F(Sessions, LockTypesDecideWhoFinds) {
    server.write("Script/open.html", "<? SESSION.OPEN[QUERY.t]; SESSION.ID ?>");
    server.write("Script/find.html", "<? SESSION.FIND[QUERY.id] ?>");
    struct Row {
        const char* type;
        bool sameBoth, otherIp, otherFwd;
    };
    const Row rows[] = {
        {"PUBLIC", true, true, true},   {"NOLOCK", true, true, true},      {"PRIVATE", true, true, false},
        {"FWDLOCK", true, true, false}, {"IPLOCK", true, false, true},     {"STRONG", true, false, false},
        {"SECURE", true, false, false}, {"IPWNDLOCK", true, false, false},
    };
    auto found = [](const Reply& r) { return r.body == "T"; };  // the text form of true
    for (const Row& r : rows) {
        std::string id = as(std::string("/www/open.html?t=") + r.type, "10.0.0.1", "p1").body;
        ASSERT_EQ(id.size(), 32u) << r.type << ": " << id;
        EXPECT_EQ(found(as("/www/find.html?id=" + id, "10.0.0.1", "p1")), r.sameBoth) << r.type;
        EXPECT_EQ(found(as("/www/find.html?id=" + id, "10.0.0.2", "p1")), r.otherIp) << r.type;
        EXPECT_EQ(found(as("/www/find.html?id=" + id, "10.0.0.1", "p2")), r.otherFwd) << r.type;
    }
    Reply bad = server.get("/www/open.html?t=WHATEVER");
    EXPECT_NE(bad.body.find("Can not Open a Session with parameter \\\"WHATEVER\\\""), std::string::npos) << bad.body;
}

// A session is held by one request at a time: LOCK waits for the holder to
// end, FIND does not.
TEST_F(Sessions, HoldersAndWaiters) {
    server.write("Script/open.html", "<? SESSION.OPEN.PUBLIC; SESSION.ID ?>");
    server.write("Script/hold.html",
                 "<? SESSION.FIND[QUERY.id]; SESSION.V := 'held'; Sleep(1500); SESSION.V := 'released'; 'done' ?>");
    server.write("Script/find.html", "<? SESSION.FIND[QUERY.id] ?>");
    server.write("Script/lock.html", "<? SESSION.LOCK[QUERY.id] ?>:<? SESSION.V ?>");
    std::string id = server.get("/www/open.html").body;
    std::atomic<bool> holderDone{false};
    std::thread holder([&] {
        server.get("/www/hold.html?id=" + id);
        holderDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Reply find = server.get("/www/find.html?id=" + id);
    bool doneAtFind = holderDone.load();
    Reply lock = server.get("/www/lock.html?id=" + id);
    holder.join();
    EXPECT_FALSE(doneAtFind);
    EXPECT_EQ(find.body, "F") << find.body;
    // It got the session only after the holder's page ended: it sees the
    // holder's last write. (The holder's client may read its reply after this
    // one, so its completion flag cannot tell.)
    EXPECT_EQ(lock.body, "T:released") << lock.body;
}

TEST_F(Sessions, ReadsAndWritesWithoutASession) {
    server.write("Script/none.html", "[<? SESSION.ID ?>][<? SESSION.USERID ?>]");
    EXPECT_EQ(server.get("/www/none.html").body, "[][]");
    server.write("Script/set.html", "<? SESSION.USERID := 5 ?>");
    Reply rep = server.get("/www/set.html");
    EXPECT_NE(rep.body.find("No session locked, can not set \\\"SESSION.USERID\\\""), std::string::npos) << rep.body;
    server.write("Script/close.html",
                 "<? SESSION.OPEN; $id := SESSION.ID; SESSION.CLOSE; SESSION.HAVE[$id] ?>|<? SESSION.ID ?>");
    Reply closed = server.get("/www/close.html");
    EXPECT_EQ(closed.body.substr(closed.body.find('|')), "|") << closed.body;
}

}  // namespace
