// The namespace words against an in-memory connection.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kw/script/connection.hpp"
#include "kw/values/values.hpp"
#include "script_test_support.hpp"

namespace {

using namespace kw::script;
using namespace kw::values;

// Pairs stay in insertion order and are reached by position or by name. Name lookups ignore ASCII
// case and take the first match, so a duplicate that came in through SetText can be reached by
// index but not by name.
class FakeList : public IKwNameValueList {
public:
    std::vector<std::pair<std::u16string, std::u16string>> items;
    std::u16string delimiter = u"&";
    // Nothing is escaped: a name or value that holds the delimiter or '=' reads back differently
    // through SetText. An item stored without a value is written with its '=', so "a" comes back
    // as "a=".
    std::u16string Text() const override {
        std::u16string s;
        for (size_t i = 0; i < items.size(); ++i) s += (i ? delimiter : u"") + items[i].first + u"=" + items[i].second;
        return s;
    }
    // Replaces the whole list. An empty text leaves it empty, and a trailing delimiter adds no
    // item, but "a&&b" gives three items, the middle one with an empty name and value.
    void SetText(std::u16string_view t) override {
        items.clear();
        std::u16string_view rest = t;
        while (!rest.empty()) {
            size_t d = rest.find(delimiter);
            std::u16string_view item = rest.substr(0, d);
            // The first '=' alone splits the item, so "a=b=c" is the name "a" with the value
            // "b=c". Without any '=' the whole item becomes the name.
            size_t eq = item.find(u'=');
            items.emplace_back(std::u16string(item.substr(0, eq)),
                               eq == std::u16string_view::npos ? u"" : std::u16string(item.substr(eq + 1)));
            // The last item has no delimiter after it, and npos must be caught here: npos plus a
            // delimiter length of 1 wraps to 0, which would hand back the same text and keep the
            // loop going.
            rest = d == std::u16string_view::npos ? std::u16string_view() : rest.substr(d + delimiter.size());
        }
    }
    std::u16string Delimiter() const override { return delimiter; }
    // Stored items are not split again; the new delimiter counts from the next Text or SetText.
    void SetDelimiter(std::u16string_view d) override { delimiter = std::u16string(d); }
    int Count() const override { return int(items.size()); }
    // Indexes count from zero. One outside the list reads as an empty text here and in ValueAt,
    // and the two setters below ignore it, so neither grows the list.
    std::u16string NameAt(int i) const override { return i >= 0 && i < Count() ? items[size_t(i)].first : u""; }
    std::u16string ValueAt(int i) const override { return i >= 0 && i < Count() ? items[size_t(i)].second : u""; }
    void SetNameAt(int i, std::u16string_view n) override {
        if (i >= 0 && i < Count()) items[size_t(i)].first = n;
    }
    void SetValueAt(int i, std::u16string_view v) override {
        if (i >= 0 && i < Count()) items[size_t(i)].second = v;
    }
    // An absent name gives nullopt while a name with an empty value gives an empty text, so the
    // caller can tell the two apart.
    std::optional<std::u16string> Find(std::u16string_view name) const override {
        for (const auto& it : items)
            if (asciiIEquals(it.first, name)) return it.second;
        return std::nullopt;
    }
    // Overwrites the first match and keeps the name's stored spelling; without a match it appends.
    // With the three query items of SetUp, setting "id" leaves the count at 3 and setting "new"
    // makes it 4.
    void Set(std::u16string_view name, std::u16string_view value) override {
        for (auto& it : items)
            if (asciiIEquals(it.first, name)) {
                it.second = value;
                return;
            }
        items.emplace_back(std::u16string(name), std::u16string(value));
    }
};

// The state that request and response have in common. The content type and length are fields of
// their own, so writing them leaves the header list as it was, and the other way round.
struct FakeMessage {
    FakeList headers, cookies;
    std::u16string contentType;
    int64_t contentLength = 0;
};

// The accessors hand out references to the public members, so what a script writes lands in this
// object, where a test can read it after the run.
class FakeRequest : public IKwRequest {
public:
    FakeMessage m;
    FakeList query, params;
    // Indexed by the numeric value of KwRequestText without a range check, so its enumerators have
    // to stay within 0 to 7. Entries that SetUp does not fill are empty texts.
    std::u16string texts[8];
    bool close = false;
    Value info = Value::NewRecord();
    IKwNameValueList& Headers() override { return m.headers; }
    IKwNameValueList& Cookies() override { return m.cookies; }
    std::u16string ContentType() const override { return m.contentType; }
    void SetContentType(std::u16string_view t) override { m.contentType = t; }
    int64_t ContentLength() const override { return m.contentLength; }
    void SetContentLength(int64_t n) override { m.contentLength = n; }
    std::u16string GetText(KwRequestText f) const override { return texts[int(f)]; }
    void SetText(KwRequestText f, std::u16string_view v) override { texts[int(f)] = v; }
    bool Close() const override { return close; }
    void SetClose(bool c) override { close = c; }
    IKwNameValueList& Query() override { return query; }
    IKwNameValueList& Params() override { return params; }
    Value& Info() override { return info; }
};

// Code and status text are stored separately and exactly as given. The split of '404 Not Found '
// into 404 and "Not Found", trailing space dropped, therefore has to happen before the setters are
// called.
class FakeResponse : public IKwResponse {
public:
    FakeMessage m;
    int code = 200;
    std::u16string statusText = u"OK";
    IKwNameValueList& Headers() override { return m.headers; }
    IKwNameValueList& Cookies() override { return m.cookies; }
    std::u16string ContentType() const override { return m.contentType; }
    void SetContentType(std::u16string_view t) override { m.contentType = t; }
    int64_t ContentLength() const override { return m.contentLength; }
    void SetContentLength(int64_t n) override { m.contentLength = n; }
    int StatusCode() const override { return code; }
    void SetStatusCode(int c) override { code = c; }
    std::u16string StatusText() const override { return statusText; }
    void SetStatusText(std::u16string_view t) override { statusText = t; }
};

// The id and the expiry time are fixed values; changing the keep-alive or the final expiry does
// not move ExpireTime.
class FakeSession : public IKwSession {
public:
    std::u16string id = u"S1";
    int keepAlive = 600;
    double finalExpire = 0;
    Value vars = Value::NewRecord();
    std::u16string Id() const override { return id; }
    int KeepAlive() const override { return keepAlive; }
    void SetKeepAlive(int s) override { keepAlive = s; }
    double ExpireTime() const override { return 45000.5; }
    double FinalExpire() const override { return finalExpire; }
    void SetFinalExpire(double w) override { finalExpire = w; }
    Value& Variables() override { return vars; }
};

// One session object exists for the whole life of the connection, and the open flag decides
// whether callers see it. Closing or unlocking just clears the flag, so variables and keep-alive
// survive until the next open.
class FakeConnection : public IKwConnection {
public:
    FakeRequest req;
    FakeResponse res;
    FakeSession session;
    bool open = false;
    IKwRequest& Request() override { return req; }
    IKwResponse& Response() override { return res; }
    IKwSession* CurrentSession() override { return open ? &session : nullptr; }
    void OpenSession(KwSessionLock) override { open = true; }
    void UnlockSession() override { open = false; }
    // The assignment is intended: a match opens the session and a miss closes one that was open.
    // HaveSession makes the same comparison without touching the flag.
    bool FindSession(std::u16string_view id) override { return open = asciiIEquals(id, session.id); }
    bool HaveSession(std::u16string_view id) override { return asciiIEquals(id, session.id); }
    void CloseSession(std::u16string_view) override { open = false; }
    // The counts are constants, independent of the open flag. The last case of Reads prints 3 and
    // 1 side by side, hence its "31".
    int SessionCount() override { return 3; }
    int LockedSessionCount() override { return 1; }
    int UnlockedSessionCount() override { return 2; }
    std::u16string PeerAddress() const override { return u"10.0.0.7"; }
    int PeerPort() const override { return 5150; }
    std::u16string LocalAddress() const override { return u"127.0.0.1"; }
    int LocalPort() const override { return 8833; }
    int OpenConnectionCount() const override { return 4; }
};

// GoogleTest builds a new fixture for each TEST_F, so Reads and Writes start from the same
// connection. Within one test the run calls share it, and later scripts see what earlier ones
// wrote.
class Namespaces : public ::testing::Test {
protected:
    void SetUp() override {
        conn.req.query.SetText(u"id=3&name=kw&count=9");
        conn.req.params.SetText(u"user=ann");
        conn.req.SetText(KwRequestText::Method, u"GET");
        conn.req.SetText(KwRequestText::Host, u"example.test");
        conn.req.m.headers.Set(u"X-Trace", u"abc");
        conn.req.m.cookies.SetText(u"sid=42");
    }
    // Compile and execution both sit inside the try, so errors of either stage come back as text
    // with the "ERROR: " prefix and can stand in the case tables.
    std::string run(std::string_view script) {
        TKwScriptEngine engine;
        engine.FunctionGroup = &kw::script::test::testGroup();
        engine.UseHostLimits();
        try {
            auto c = engine.Compile(utf8ToUtf16(script));
            return utf16ToUtf8(engine.ExecuteToText(&conn, *c));
        } catch (const KwError& e) {
            return "ERROR: " + utf16ToUtf8(e.message());
        }
    }
    FakeConnection conn;
};

TEST_F(Namespaces, Reads) {
    // Numeric segments count from zero: NAME.1 is the second name and VALUE.2 the third value. The
    // hyphen in REQUEST.x-nosuch is read as a minus, which is why "nosuch" is looked up as a
    // function and X-Trace has to be given as a quoted text.
    const std::pair<const char*, const char*> cases[] = {
        {"<? QUERY.id ?>|<? INPUT.user ?>|<? QUERY.missing ?>|", "3|ann||"},
        {"<? QUERY.Count ?>|<? QUERY.NAME.1 ?>|<? QUERY.VALUE.2 ?>", "3|name|9"},
        {"<? REQUEST.QUERY.id ?>|<? REQUEST.PARAMS.user ?>", "3|ann"},
        {"<? REQUEST.METHOD ?>|<? REQUEST.HOST ?>|<? REQUEST.AGENT = NULL ?>|<? REQUEST.CLOSE ?>",
         "GET|example.test|T|F"},
        {"<? REQUEST.x-nosuch ?>",
         "ERROR: [1:21] EKwScript compiling :\r\nKW Function \"nosuch\" not found in FunctionGroup."},
        {"<? REQUEST('X-Trace') ?>|<? REQUEST.HEADER('x-trace') ?>", "abc|abc"},
        {"<? REQUEST.COOKIE.sid ?>|<? REQUEST.COOKIE ?>", "42|sid=42"},
        {"<? RESPONSE.STATUS ?>|<? RESPONSE.STATUS.CODE ?>|<? RESPONSE.STATUSTEXT ?>", "200 OK|200|OK"},
        {"<? RESPONSE.STATUS.X ?>", "ERROR: [1:22] EKwScript in Function \".\":\r\nCan not read \"RESPONSE.STATUS.X\""},
        {"<? CLIENT ?>|<? CLIENT.IP ?>|<? CLIENT.port ?>|<? CLIENT.COUNT ?>|<? SERVER ?>",
         "10.0.0.7:5150|10.0.0.7|5150|4|127.0.0.1:8833"},
        {"<? CLIENT.X ?>", "ERROR: [1:13] EKwScript in Function \".\":\r\nUnsupported function: \"CLIENT.X\""},
        {"<? QUERY.NAME ?>", "ERROR: [1:15] EKwScript in Function \".\":\r\nParameter missing after Item.Name"},
        {"<? SESSION.ID = NULL ?>|<? SESSION.userid = NULL ?>|<? SESSION.COUNT ?><? SESSION.COUNT.LOCKED ?>", "T|T|31"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.first), c.second) << c.first;
}

// The order of the scripts matters because they share conn. The count of 4 holds because the first
// script replaced "id" instead of adding a second one.
TEST_F(Namespaces, Writes) {
    EXPECT_EQ(run("<? QUERY.id := 5; REQUEST.QUERY.id ?>"), "5");
    EXPECT_EQ(run("<? REQUEST.QUERY.new := 'n'; QUERY.Count ?>"), "4");
    EXPECT_EQ(run("<? RESPONSE.STATUS := '404 Not Found ' ?>"), "");
    EXPECT_EQ(conn.res.code, 404);
    EXPECT_TRUE(conn.res.statusText == u"Not Found");
    EXPECT_EQ(
        run("<? RESPONSE.STATUS := 'Not Found' ?>"),
        "ERROR: [1:23] EKwScript Setting variable \"$-RESPONSE.STATUS\"\r\nStatus code required before Status Text");
    EXPECT_EQ(run("<? RESPONSE.STATUS.X := 1 ?>"),
              "ERROR: [1:25] EKwScript Setting variable \"$-RESPONSE.STATUS.X\"\r\nError assigning data to variable");
    EXPECT_EQ(run("<? RESPONSE.ContentType := 'x' ?>"), "");
    EXPECT_TRUE(conn.res.m.headers.Find(u"ContentType").has_value());  // only upper-case words match
    // The upper-case word reaches the message's contentType field, so the header written just
    // before does not show in the result.
    EXPECT_EQ(run("<? RESPONSE.CONTENTTYPE := 'text/plain'; RESPONSE.CONTENTTYPE ?>"), "text/plain");
    EXPECT_EQ(run("<? REQUEST.URL := 'x' ?>"),
              "ERROR: [1:19] EKwScript Setting variable \"$-REQUEST.URL\"\r\nCan not assign to \"REQUEST.URL\"");
    EXPECT_EQ(run("<? CLIENT.IP := 1 ?>"),
              "ERROR: [1:17] EKwScript Setting variable \"$-CLIENT.IP\"\r\nUnknown variabe \"-CLIENT\"");
    // Has to run before the script with SESSION.OPEN: the open flag lives in conn and would still
    // be set afterwards.
    EXPECT_EQ(run("<? SESSION.userid := 7 ?>"),
              "ERROR: [1:22] EKwScript Setting variable \"$-SESSION.userid\"\r\nNo session locked, can not set "
              "\"SESSION.USERID\"");
    EXPECT_EQ(run("<? SESSION.OPEN; SESSION.userid := 7; SESSION.USERID ?>|<? SESSION.ID ?>"), "7|S1");
    // This script opens no session itself; it works on the one the previous run left open in conn.
    EXPECT_EQ(run("<? SESSION.KEEPALIVE := 30; SESSION.KEEPALIVE ?>"), "30");
}

}  // namespace
