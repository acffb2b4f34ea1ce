/*
 * Exercises sessions kept in memory, from the store itself up to the object that holds a session
 * for one request. A session is opened as held by a request number, and other requests get it only
 * after an unlock with that number. Expiry is tested on a clock moved by hand, while the waiting
 * tests use real threads and short sleeps. RequestSession ties the open, find and unlock steps to
 * a scope, so its tests check the store's counts after the scope ends. Separate tests cover the
 * form of session ids and the capped list of opened sessions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "kw/server/sessions/memory_session_store.hpp"
#include "kw/server/sessions/request_session.hpp"
#include "kw/server/sessions/session_id.hpp"
#include "kw/server/sessions/session_list.hpp"
#include "kw/values/record.hpp"

using namespace kw::server;
using namespace std::chrono_literals;
using kw::values::Value;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 1000h;
    // The function returned keeps a pointer to this clock, so the clock must outlive the store and
    // stay where it is. The tests declare it first.
    SessionStore::Clock fn() {
        return [this] { return now; };
    }
};

const SessionRequester kOpener{"10.0.0.1", "proxy-a"};

TEST(SessionId, IsLongRandomHex) {
    // A set drops duplicates, so a size of 1000 at the end means that no id came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = newSessionId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(SessionStore, LockTypesDecideWhoFinds) {
    // One lock type and the expected visibility for each way a requester can match or differ from
    // the opener.
    struct Row {
        SessionLockType type;
        bool sameIpSameFwd, otherIp, otherFwd, otherBoth;
    };
    const Row rows[] = {
        {SessionLockType::sesNoLock, true, true, true, true},
        {SessionLockType::sesFwdLock, true, true, false, false},
        {SessionLockType::sesIPLock, true, false, true, false},
        {SessionLockType::sesIPFwdLock, true, false, false, false},
    };
    for (const Row& r : rows) {
        MemorySessionStore store;
        auto s = store.open(r.type, kOpener, 1);
        store.unlock(s, 1);
        const std::pair<SessionRequester, bool> asks[] = {
            {{"10.0.0.1", "proxy-a"}, r.sameIpSameFwd},
            {{"10.0.0.2", "proxy-a"}, r.otherIp},
            {{"10.0.0.1", "proxy-b"}, r.otherFwd},
            {{"10.0.0.2", ""}, r.otherBoth},
        };
        for (const auto& [who, visible] : asks) {
            std::shared_ptr<Session> out;
            auto got = store.find(s->id(), who, 2, out);
            EXPECT_EQ(got, visible ? SessionStore::FindResult::Found : SessionStore::FindResult::Missing)
                << int(r.type) << " " << who.clientAddress << " " << who.forwardedFor;
            // The next ask should meet a free session, so that its result depends on the requester
            // alone.
            if (out) store.unlock(out, 2);
        }
        EXPECT_TRUE(store.have(s->id()));  // existence is not hidden
    }
}

TEST(SessionStore, OneHolderAtATime) {
    MemorySessionStore store;
    auto s = store.open(SessionLockType::sesNoLock, kOpener, 1);
    std::shared_ptr<Session> out;
    EXPECT_EQ(store.find(s->id(), kOpener, 2, out), SessionStore::FindResult::Busy);
    EXPECT_EQ(store.find(s->id(), kOpener, 1, out), SessionStore::FindResult::Found);  // its own
    EXPECT_EQ(store.counts().locked, 1);
    store.unlock(s, 2);  // not the holder: no effect
    EXPECT_EQ(store.counts().locked, 1);
    // One unlock is enough although request 1 both opened and found the session: finding it again
    // does not add a second hold.
    store.unlock(s, 1);
    EXPECT_EQ(store.find(s->id(), kOpener, 2, out), SessionStore::FindResult::Found);
    auto c = store.counts();
    EXPECT_EQ(c.total, 1);
    EXPECT_EQ(c.locked, 1);
    EXPECT_EQ(c.unlocked, 0);
    EXPECT_EQ(store.find("no-such-id", kOpener, 3, out), SessionStore::FindResult::Missing);
}

TEST(SessionStore, IdsAreFoundIgnoringCase) {
    MemorySessionStore store;
    auto s = store.open(SessionLockType::sesNoLock, kOpener, 1);
    store.unlock(s, 1);
    std::string lower = s->id();
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::shared_ptr<Session> out;
    EXPECT_EQ(store.find(lower, kOpener, 2, out), SessionStore::FindResult::Found);
    EXPECT_TRUE(store.have(lower));
    store.unlock(out, 2);
    // Closing has to ignore case as well. The check after it uses the id as it was issued.
    store.close(lower);
    EXPECT_FALSE(store.have(s->id()));
}

TEST(SessionStore, LockWaitsForTheHolder) {
    MemorySessionStore store;
    auto s = store.open(SessionLockType::sesNoLock, kOpener, 1);
    std::atomic<int> checks{0};
    std::thread holder([&] {
        std::this_thread::sleep_for(60ms);
        store.unlock(s, 1);
    });
    // The session is held for about 60 ms more, so lock has to wait, and it must run the check at
    // least once while it does.
    auto got = store.lock(s->id(), kOpener, 2, [&] { ++checks; });
    // Joined before the ASSERT below, which returns on failure: destroying a thread that is still
    // joinable ends the program.
    holder.join();
    // The waiter gets the very object the holder had, not a copy.
    ASSERT_EQ(got, s);
    EXPECT_GE(checks.load(), 1);
}

TEST(SessionStore, LockGivesUpWhenTheCheckThrowsOrTheSessionGoes) {
    MemorySessionStore store;
    auto s = store.open(SessionLockType::sesNoLock, kOpener, 1);
    int checks = 0;
    EXPECT_THROW(store.lock(s->id(), kOpener, 2,
                            [&] {
                                // Throwing from the check is how a caller stops waiting. The
                                // exception leaves lock unchanged, and the third call is the last
                                // one made.
                                if (++checks == 3) throw std::runtime_error("limit");
                            }),
                 std::runtime_error);
    EXPECT_EQ(checks, 3);
    // Request 1 never unlocks here. Only the close can end the wait below.
    std::thread closer([&] {
        std::this_thread::sleep_for(30ms);
        store.close(s->id());
    });
    // A session that disappears during the wait gives a null pointer, not an exception.
    EXPECT_EQ(store.lock(s->id(), kOpener, 2, {}), nullptr);
    closer.join();
}

TEST(SessionStore, KeepAliveAndFinalExpiry) {
    FakeClock clock;
    std::vector<std::string> closed;
    MemorySessionStore store({nullptr, [&](const std::string& id) { closed.push_back(id); }}, clock.fn());
    auto a = store.open(SessionLockType::sesNoLock, kOpener, 1);
    a->setKeepAlive(120);
    store.unlock(a, 1);
    auto b = store.open(SessionLockType::sesNoLock, kOpener, 2);  // stays held
    b->setKeepAlive(120);
    // 119 of the 120 seconds: still there. The 2 seconds added next make 121, which is past the
    // limit.
    clock.now += 119s;
    EXPECT_TRUE(store.have(a->id()));
    clock.now += 2s;
    EXPECT_FALSE(store.have(a->id()));
    EXPECT_TRUE(store.have(b->id()));  // held sessions do not expire
    // Only a has been reported: b is just as old but still held.
    EXPECT_EQ(closed, std::vector<std::string>{a->id()});
    store.unlock(b, 2);  // its keep-alive counts from now
    clock.now += 119s;
    EXPECT_TRUE(store.have(b->id()));
    clock.now += 2s;
    // b was unlocked 121 seconds ago, so it has now expired as well.
    EXPECT_EQ(store.counts().total, 0);
    EXPECT_EQ(closed.size(), 2u);

    auto c = store.open(SessionLockType::sesNoLock, kOpener, 3);
    // A final expiry is a fixed moment, unlike the keep-alive that starts again at each unlock.
    c->setFinalExpire(localDateTime(clock.now + 10s));
    store.unlock(c, 3);
    clock.now += 5s;
    std::shared_ptr<Session> out;
    EXPECT_EQ(store.find(c->id(), kOpener, 4, out), SessionStore::FindResult::Found);
    store.unlock(out, 4);
    // 11 seconds after the start, past the limit of 10. The use at 5 seconds has not moved it.
    clock.now += 6s;
    EXPECT_EQ(store.find(c->id(), kOpener, 4, out), SessionStore::FindResult::Missing);

    // A held session past its final expiry goes when its holder lets go.
    auto d = store.open(SessionLockType::sesNoLock, kOpener, 5);
    d->setFinalExpire(localDateTime(clock.now + 1s));
    clock.now += 2s;
    EXPECT_TRUE(store.have(d->id()));
    store.unlock(d, 5);
    EXPECT_FALSE(store.have(d->id()));
}

TEST(SessionStore, ExpireTimeFollowsTheLastUse) {
    FakeClock clock;
    MemorySessionStore store({}, clock.fn());
    auto s = store.open(SessionLockType::sesNoLock, kOpener, 1);
    s->setKeepAlive(60);
    // The tolerance is in days: 1e-9 of a day is less than a tenth of a millisecond.
    EXPECT_NEAR(s->expireTime(), localDateTime(clock.now + 60s), 1e-9);
    clock.now += 30s;
    store.unlock(s, 1);
    // The unlock restarts the 60 seconds, so the session now ends 90 seconds after it was opened.
    EXPECT_NEAR(s->expireTime(), localDateTime(clock.now + 60s), 1e-9);
}

TEST(SessionStore, VariablesMoveBetweenThreads) {
    MemorySessionStore store;
    std::string id;
    std::thread first([&] {
        // Released when req is destroyed at the end of the thread. The joins make sure this has
        // happened before the next request looks for the session.
        RequestSession req(store, kOpener);
        req.open(SessionLockType::sesIPLock);
        id = req.current()->id();
        req.current()->variables().mutRecord()->Set(u"COUNT", Value::Integer(41));
    });
    first.join();
    std::thread second([&] {
        RequestSession req(store, kOpener);
        ASSERT_TRUE(req.find(id));
        auto* vars = req.current()->variables().mutRecord();
        // Written as COUNT and read as count: variable names ignore case. 41 becomes 42.
        vars->Set(u"COUNT", Value::Integer(vars->Get(u"count").GetInteger() + 1));
    });
    second.join();
    RequestSession req(store, kOpener);
    ASSERT_TRUE(req.find(id));
    EXPECT_EQ(req.current()->variables().asRecord()->Get(u"COUNT").GetInteger(), 42);
}

TEST(RequestSession, HoldsOneSessionAndReleasesAtTheEnd) {
    MemorySessionStore store;
    std::string first, second;
    {
        RequestSession req(store, kOpener);
        req.open(SessionLockType::sesNoLock);
        first = req.current()->id();
        req.open(SessionLockType::sesNoLock);  // the first is released
        second = req.current()->id();
        EXPECT_EQ(store.counts().locked, 1);
        // Going back to the first session also lets go of the second, so the count below stays at
        // one.
        EXPECT_TRUE(req.find(first));
        EXPECT_EQ(req.current()->id(), first);
        EXPECT_FALSE(req.find("missing"));
        EXPECT_EQ(req.current()->id(), first);  // a failed find keeps the current one
        EXPECT_EQ(store.counts().locked, 1);
    }
    // Nothing was unlocked by hand: the destructor of req did it.
    EXPECT_EQ(store.counts().locked, 0);
    RequestSession req(store, kOpener);
    ASSERT_TRUE(req.find(second));
    req.close("");
    EXPECT_EQ(req.current(), nullptr);
    EXPECT_FALSE(store.have(second));
    // req holds no session by now, so this closes one that is named by its id alone.
    req.close(first);
    EXPECT_EQ(store.counts().total, 0);
}

TEST(SessionList, KeepsTheNewestEntriesUpToTheCap) {
    SessionList list(3);
    list.opened("1.1.1.1", "a");
    list.opened("", "server-own");  // blank address: not tracked
    list.opened("2.2.2.2", "b");
    list.opened("3.3.3.3", "c");
    list.opened("4.4.4.4", "d");  // drops a
    // Oldest first, each entry as address=id.
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"2.2.2.2=b", "3.3.3.3=c", "4.4.4.4=d"}));
    list.closed("a");  // already dropped: unchanged
    EXPECT_EQ(list.size(), 3u);
    list.closed("c");
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"2.2.2.2=b", "4.4.4.4=d"}));
}

TEST(SessionList, DefaultCapIsTwentyThousand) {
    SessionList list;
    // The ids run from 0 to 20000, one more than the cap, so id 0 is dropped and 1 becomes the
    // oldest.
    for (int i = 0; i < 20001; ++i) list.opened("9.9.9.9", std::to_string(i));
    EXPECT_EQ(list.size(), 20000u);
    EXPECT_EQ(list.entries().front(), "9.9.9.9=1");
}

}  // namespace
