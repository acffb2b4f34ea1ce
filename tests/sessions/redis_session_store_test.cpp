// The Redis session store against a real redis-server: two store objects on one
// server stand for two instances behind a proxy.
#include <gtest/gtest.h>

#include <thread>

#include "kw/redis/client.hpp"
#include "kw/server/sessions/redis_session_store.hpp"
#include "kw/test_support/error_of.hpp"
#include "kw/test_support/redis_server.hpp"
#include "kw/values/array.hpp"
#include "kw/values/record.hpp"

using namespace kw::server;
using namespace std::chrono_literals;
using kw::test_support::errorOf;
using kw::test_support::RedisServer;
using kw::values::Value;
using Found = SessionStore::FindResult;

namespace {

// The requester that opens the sessions of these tests. Tests that ask as somebody else change one
// of its two parts at a time.
const SessionRequester kOpener{"10.0.0.1", "proxy-a"};

// Options for one store object. Stores built from the same server share its address and the
// prefix, which is what lets them see each other's sessions. The expiry test repeats the prefix by
// hand in a raw key name, so the two must change together.
RedisSessionOptions optionsFor(const RedisServer& server, std::chrono::milliseconds lockExpiry = 3000ms) {
    RedisSessionOptions o;
    o.redis.address = kw::redis::parseAddress(server.address());
    o.redis.commandTimeout = 500ms;
    o.lockExpiry = lockExpiry;
    o.prefix = "test:";
    return o;
}

// Changes the variable in this session object. In these tests the other store sees the change
// after the holder has unlocked the session.
void put(Session& s, std::u16string_view name, Value v) {
    s.variables().mutRecord()->Put(kw::values::FieldKey(name), v);
}
const Value& get(Session& s, std::u16string_view name) { return s.variables().asRecord()->Get(name); }

class RedisSessionStoreTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs its assertions
    // against a server that did not start.
    void SetUp() override { ASSERT_TRUE(server.running()); }
    // gtest builds a new fixture for each test, so each has its own server. The exact totals
    // checked through counts() depend on that.
    RedisServer server;
};

TEST_F(RedisSessionStoreTest, ASessionOpenedInOneInstanceIsFoundLockedAndUpdatedInAnother) {
    RedisSessionStore a(optionsFor(server)), b(optionsFor(server));
    // A session comes back from open already held by the request number given, here 1, and the
    // unlock has to name the same number.
    auto s = a.open(SessionLockType::sesNoLock, kOpener, 1);
    put(*s, u"USER", Value::Text(u"ann"));
    s->setKeepAlive(600);
    a.unlock(s, 1);

    std::shared_ptr<Session> inB;
    // An ASSERT, because the lines below dereference inB.
    ASSERT_EQ(b.find(s->id(), kOpener, 7, inB), Found::Found);
    EXPECT_EQ(get(*inB, u"USER").GetString(), u"ann");
    EXPECT_EQ(inB->keepAlive(), 600);
    std::shared_ptr<Session> again;
    EXPECT_EQ(a.find(s->id(), kOpener, 2, again), Found::Busy);   // held through b
    EXPECT_EQ(b.find(s->id(), kOpener, 8, again), Found::Busy);   // another request of b
    EXPECT_EQ(b.find(s->id(), kOpener, 7, again), Found::Found);  // its own holder
    // The same object, not a second copy: a request that asks twice goes on working on the
    // variables it has already changed.
    EXPECT_EQ(again, inB);
    // These are a's counts although b holds the lock, so they describe what is on the server and
    // not what a itself holds.
    auto counts = a.counts();
    EXPECT_EQ(counts.total, 1);
    EXPECT_EQ(counts.locked, 1);
    EXPECT_EQ(counts.unlocked, 0);
    put(*inB, u"USER", Value::Text(u"bob"));
    b.unlock(inB, 7);

    std::shared_ptr<Session> back;
    // Request 3 must get what b saved, not the value a had when it last held the session.
    ASSERT_EQ(a.find(s->id(), kOpener, 3, back), Found::Found);
    EXPECT_EQ(get(*back, u"USER").GetString(), u"bob");
    a.unlock(back, 3);
    EXPECT_EQ(b.counts().locked, 0);
}

TEST_F(RedisSessionStoreTest, LockTypesDecideWhoFinds) {
    RedisSessionStore a(optionsFor(server)), b(optionsFor(server));
    // One lock type, and whether its session is found by a requester that differs only in client
    // address or only in forwarded name.
    struct Row {
        SessionLockType type;
        bool otherIp, otherFwd;
    };
    const Row rows[] = {
        {SessionLockType::sesNoLock, true, true},
        {SessionLockType::sesFwdLock, true, false},
        {SessionLockType::sesIPLock, false, true},
        {SessionLockType::sesIPFwdLock, false, false},
    };
    for (const Row& r : rows) {
        auto s = a.open(r.type, kOpener, 1);
        a.unlock(s, 1);
        const std::pair<SessionRequester, bool> asks[] = {
            {kOpener, true}, {{"10.0.0.2", "proxy-a"}, r.otherIp}, {{"10.0.0.1", "proxy-b"}, r.otherFwd}};
        for (const auto& [who, visible] : asks) {
            std::shared_ptr<Session> out;
            EXPECT_EQ(b.find(s->id(), who, 2, out), visible ? Found::Found : Found::Missing)
                << int(r.type) << " " << who.clientAddress << " " << who.forwardedFor;
            // Released after each hit, so that the next ask meets an unlocked session and tests
            // visibility alone.
            if (out) b.unlock(out, 2);
        }
        // have takes no requester, so the answer is the same whatever the lock type hides from
        // find.
        EXPECT_TRUE(b.have(s->id()));
    }
}

TEST_F(RedisSessionStoreTest, VariablesKeepTheirKindsAndCodeValuesAreRefused) {
    RedisSessionStore a(optionsFor(server)), b(optionsFor(server));
    auto s = a.open(SessionLockType::sesNoLock, kOpener, 1);
    // The value counts days, with the time of day as the fraction: 10:06:40.123 is 36400.123
    // seconds, about 0.4213 of a day, which gives about 45358.4213.
    const double when = 25569 + 1709806000123.0 / 86400000;  // 2024-03-07 10:06:40.123
    Value list = Value::NewArray();
    list.mutArray()->Add(Value::DateTime(when));
    // A float without a fraction must not come back as an integer. The list holds one and so does
    // TWO.
    list.mutArray()->Add(Value::Float(2.0));
    put(*s, u"WHEN", Value::DateTime(when));
    put(*s, u"HALF", Value::Float(0.5));
    put(*s, u"TWO", Value::Float(2.0));
    // 2 to the power 40 is 1099511627776, too large for 32 bits.
    put(*s, u"BIG", Value::LargeInt(int64_t(1) << 40));
    put(*s, u"NAME", Value::Text(u"Zo\u00eb \"q\""));
    put(*s, u"ON", Value::Boolean(true));
    // The length is passed because the first byte is zero and would end a plain C string. 0xff can
    // not occur in UTF-8, so the bytes can not pass through as text.
    put(*s, u"BYTES", Value::ByteStream(kw::values::Bytes("\0\1\xff", 3)));
    put(*s, u"LIST", list);
    put(*s, u"NONE", Value());
    a.unlock(s, 1);

    std::shared_ptr<Session> got;
    ASSERT_EQ(b.find(s->id(), kOpener, 2, got), Found::Found);
    const struct {
        std::u16string_view name;
        kw::values::Kind kind;
    } kinds[] = {
        {u"WHEN", kw::values::kw_DateTime},    {u"HALF", kw::values::kw_Float}, {u"TWO", kw::values::kw_Float},
        {u"BIG", kw::values::kw_LargeInt},     {u"NAME", kw::values::kw_Text},  {u"ON", kw::values::kw_Boolean},
        {u"BYTES", kw::values::kw_ByteStream}, {u"LIST", kw::values::kw_Array}, {u"NONE", kw::values::kw_Null}};
    for (const auto& k : kinds)
        EXPECT_EQ(get(*got, k.name).kind(), k.kind) << std::string(k.name.begin(), k.name.end());
    // Compared exactly, without a tolerance: the stored form has to keep the double, milliseconds
    // included, unchanged.
    EXPECT_EQ(get(*got, u"WHEN").GetDateTime(), when);
    EXPECT_EQ(get(*got, u"TWO").GetFloat(), 2.0);
    EXPECT_EQ(get(*got, u"NAME").GetString(), u"Zo\u00eb \"q\"");
    EXPECT_EQ(get(*got, u"LIST").asArray()->items().at(0).kind(), kw::values::kw_DateTime);

    // A code value cannot be stored: the unlock says so, releases the session
    // and keeps what was stored before.
    put(*got, u"CODE", Value::NewFunction(u"Now"));
    // An ordinary change made beside the refused one. It must be lost too, which shows that a
    // failed save writes no part of the variables.
    put(*got, u"NAME", Value::Text(u"changed"));
    EXPECT_EQ(errorOf([&] { b.unlock(got, 2); }),
              "ES:SESSION:A session variable can not be stored: A code value has no stored form.");
    std::shared_ptr<Session> after;
    // Found and not Busy: the unlock that threw has still given up b's lock.
    ASSERT_EQ(a.find(s->id(), kOpener, 3, after), Found::Found);
    EXPECT_EQ(get(*after, u"NAME").GetString(), u"Zo\u00eb \"q\"");
    EXPECT_TRUE(get(*after, u"CODE").isNull());
    a.unlock(after, 3);
}

TEST_F(RedisSessionStoreTest, ALockIsRenewedWhileHeldAndExpiresWhenItsHolderIsGone) {
    RedisSessionStore b(optionsFor(server, 300ms));
    std::string id;
    {
        // a lives in an inner scope so that its destructor ends it, and with it the renewals,
        // while its lock is still on the server.
        RedisSessionStore a(optionsFor(server, 300ms));
        auto s = a.open(SessionLockType::sesNoLock, kOpener, 1);
        id = s->id();
        // Held for more than three lock expiries: the renewals keep it.
        for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
            std::shared_ptr<Session> out;
            // b uses the same 300 ms expiry and asks about every 50 ms for a second. One missed
            // renewal would show as Found.
            ASSERT_EQ(b.find(id, kOpener, 2, out), Found::Busy);
            std::this_thread::sleep_for(50ms);
        }
        // a goes without unlocking, as a crashed instance does.
    }
    std::shared_ptr<Session> out;
    // lock waits where find would report Busy, so it returns once the lock left by a has run out.
    // The session itself has to survive its holder.
    auto found = b.lock(id, kOpener, 2, {});
    ASSERT_TRUE(found);
    b.unlock(found, 2);
    EXPECT_EQ(b.counts().locked, 0);
}

TEST_F(RedisSessionStoreTest, AHolderWhoseLockExpiredCanNeitherSaveNorRelease) {
    RedisSessionStore a(optionsFor(server)), b(optionsFor(server));
    auto s = a.open(SessionLockType::sesNoLock, kOpener, 1);
    put(*s, u"V", Value::Text(u"late"));
    // The lock expires under a (as after a stall longer than its expiry).
    kw::redis::Client raw(optionsFor(server).redis);
    // The lock key is the prefix from optionsFor, then l: and the session id. With the key
    // deleted, a still believes it is the holder.
    raw.command({"DEL", "test:l:" + s->id()});
    std::shared_ptr<Session> taken;
    ASSERT_EQ(b.find(s->id(), kOpener, 2, taken), Found::Found);
    put(*taken, u"V", Value::Text(u"current"));
    EXPECT_EQ(errorOf([&] { a.unlock(s, 1); }), "ES:SESSION:The session lock expired before its changes were saved");
    std::shared_ptr<Session> busy;
    // A release that deleted the lock without checking whose it is would make this Found.
    EXPECT_EQ(a.find(s->id(), kOpener, 3, busy), Found::Busy);  // b's lock is still there
    b.unlock(taken, 2);
    ASSERT_EQ(a.find(s->id(), kOpener, 3, busy), Found::Found);
    // a's value, late, must not have replaced the one saved by the rightful holder.
    EXPECT_EQ(get(*busy, u"V").GetString(), u"current");
    a.unlock(busy, 3);
}

TEST_F(RedisSessionStoreTest, KeepAliveFinalExpiryAndClose) {
    std::vector<std::string> closedInA;
    // The callback refers to closedInA, which is declared before the store and so outlives it.
    RedisSessionStore a(optionsFor(server), {nullptr, [&](const std::string& id) { closedInA.push_back(id); }});
    RedisSessionStore b(optionsFor(server));

    auto brief = a.open(SessionLockType::sesNoLock, kOpener, 1);
    brief->setKeepAlive(1);
    a.unlock(brief, 1);
    EXPECT_TRUE(b.have(brief->id()));
    // Times are in days, so the tolerance of 1/86400 is one second.
    EXPECT_NEAR(brief->expireTime(), localDateTime(std::chrono::system_clock::now() + 1s), 1.0 / 86400);

    auto ended = a.open(SessionLockType::sesNoLock, kOpener, 1);
    ended->setFinalExpire(localDateTime(std::chrono::system_clock::now() - 1s));
    a.unlock(ended, 1);  // its final expiry has passed: removed now
    EXPECT_FALSE(b.have(ended->id()));
    EXPECT_EQ(closedInA, std::vector<std::string>{ended->id()});

    // Closed through b while a holds it: a's unlock does not bring it back.
    auto closing = a.open(SessionLockType::sesNoLock, kOpener, 1);
    b.close(closing->id());
    a.unlock(closing, 1);
    EXPECT_FALSE(b.have(closing->id()));

    // Longer than the one second keep-alive of brief, which was still present above.
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(b.have(brief->id()));
    EXPECT_EQ(b.counts().total, 0);
    a.sweep();  // the sessions opened in a that went elsewhere
    // The three sessions opened in a: ended was reported at its unlock, and brief and closing have
    // to be reported by now as well, with no id twice.
    EXPECT_EQ(closedInA.size(), 3u);
}

TEST_F(RedisSessionStoreTest, OperationsFailWhileTheServerIsDownAndRecoverAfterwards) {
    RedisSessionStore a(optionsFor(server));
    auto s = a.open(SessionLockType::sesNoLock, kOpener, 1);
    a.unlock(s, 1);
    server.stop();
    const std::string unreachable = "ES:SESSION:The session store is not reachable";
    std::shared_ptr<Session> out;
    // Whatever the operation, a lost server must give this one message.
    EXPECT_EQ(errorOf([&] { a.open(SessionLockType::sesNoLock, kOpener, 2); }), unreachable);
    EXPECT_EQ(errorOf([&] { a.find(s->id(), kOpener, 2, out); }), unreachable);
    EXPECT_EQ(errorOf([&] { a.have(s->id()); }), unreachable);
    EXPECT_EQ(errorOf([&] { a.counts(); }), unreachable);
    ASSERT_TRUE(server.start());  // empty again: the server kept nothing
    EXPECT_FALSE(a.have(s->id()));
    auto fresh = a.open(SessionLockType::sesNoLock, kOpener, 2);
    // Only fresh is counted. The same store object works again without being rebuilt.
    EXPECT_EQ(a.counts().locked, 1);
    a.unlock(fresh, 2);
}

}  // namespace
