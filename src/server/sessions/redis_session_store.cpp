/*
 * Keeps sessions on a Redis server so that several processes can share them, changing them through
 * scripts that each run atomically there. open and find take the session's lock and get a fencing
 * token; held_ remembers session, holder and token until unlock sends the variables back and gives
 * the lock up. A background thread renews the locks in held_ and looks for sessions opened here
 * that have gone. mutex_ guards held_, opened_ and stopping_ and is not kept during calls to the
 * server, so a slow reply does not block other threads on it.
 */
#include "kw/server/sessions/redis_session_store.hpp"

#include <charconv>
#include <cstdio>

#include "kw/host/event_log.hpp"
#include "kw/server/sessions/session_codec.hpp"
#include "kw/server/sessions/session_error.hpp"
#include "kw/server/sessions/session_id.hpp"
#include "kw/values/utf.hpp"
#include "redis_session_scripts.hpp"

namespace kw::server {

using kw::redis::Reply;
using kw::redis::Script;
using std::chrono::system_clock;

namespace {

// The bodies that call now() need its definition ahead of them in the same text.
Script makeScript(const char* body) { return Script(std::string(redis_scripts::kNow) + body); }

// The store's scripts, loaded on first use.
struct Scripts {
    Script open = makeScript(redis_scripts::kOpen);
    Script acquire = makeScript(redis_scripts::kAcquire);
    Script renew = makeScript(redis_scripts::kRenew);
    Script release = makeScript(redis_scripts::kRelease);
    Script close = makeScript(redis_scripts::kClose);
    Script count = makeScript(redis_scripts::kCount);
};
const Scripts& scripts() {
    static const Scripts s;
    return s;
}

// How often the sessions opened here are checked for having gone.
constexpr std::chrono::seconds kSweepEvery{5};
// Ids per ZMSCORE of a sweep.
constexpr size_t kSweepBatch = 500;

// Scripts return numbers both as integers and, when read from a hash, as text. Text that does not
// start with a number gives 0.
long long integerOf(const Reply& r) {
    if (r.type == Reply::Type::Integer) return r.integer;
    long long v = 0;
    std::from_chars(r.text.data(), r.text.data() + r.text.size(), v);
    return v;
}

double doubleOf(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A date-time as stored: exact (17 significant digits).
std::string storedDouble(double v) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf, size_t(n));
}

system_clock::time_point fromUnixMs(long long ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); }

long long unixMs(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Runs a call of the client; its failures go to the event log with the client's
// detail, and the caller gets the designed error only.
template <class Call>
Reply guarded(Call call) {
    try {
        return call();
    } catch (const kw::redis::UnreachableError& e) {
        wLog(u"Session store: " + kw::values::utf8ToUtf16(e.what()));
        raiseSessionError(kSessionUnreachable);
    } catch (const kw::redis::ReplyError& e) {
        wLog(u"Session store: " + kw::values::utf8ToUtf16(e.what()));
        raiseSessionError(kSessionRefused);
    }
}

}  // namespace

RedisSessionStore::RedisSessionStore(RedisSessionOptions options, Events events)
    : SessionStore(std::move(events)), options_(std::move(options)), client_(options_.redis) {
    renewer_ = std::thread([this] { renewLoop(); });
}

RedisSessionStore::~RedisSessionStore() {
    {
        // Set under mutex_ so that the loop cannot miss it between testing stopping_ and going to
        // sleep. The join must come before the members the loop uses are destroyed.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    renewer_.join();
}

// With prefix "a:" and id "0F" the session is at "a:s:0F" and its lock at "a:l:0F". The last three
// keys do not depend on the id, so counts and sweep pass an empty one.
RedisSessionStore::Keys RedisSessionStore::keysFor(const std::string& id) const {
    const std::string& p = options_.prefix;
    return {p + "s:" + id, p + "l:" + id, p + "index", p + "locked", p + "fence"};
}

// The scripts know their keys by position, so the order here must match KEYS[1] to KEYS[5]. args
// holds views: their strings must outlive the call.
Reply RedisSessionStore::run(const Script& script, const std::string& id, const std::vector<std::string_view>& args) {
    Keys k = keysFor(id);
    return guarded([&] { return client_.eval(script, {k.session, k.lock, k.index, k.locked, k.fence}, args); });
}

void RedisSessionStore::hold(const std::shared_ptr<Session>& session, SessionHolder holder, std::string token) {
    session->holder_ = holder;
    std::lock_guard lock(mutex_);
    // The keep-alive is copied so that the renewing thread need not read a session its holder may
    // be changing; a new value reaches the server at unlock.
    held_[session->id()] = Held{session, holder, std::move(token), session->keepAlive()};
}

std::shared_ptr<Session> RedisSessionStore::open(SessionLockType lockType, const SessionRequester& requester,
                                                 SessionHolder holder) {
    const std::string lockMs = std::to_string(options_.lockExpiry.count());
    const std::string keepAlive = std::to_string(kDefaultSessionKeepAlive);
    const std::string type = std::to_string(int(lockType));
    for (;;) {
        std::string id = newSessionId();
        Reply r =
            run(scripts().open, id, {id, type, requester.clientAddress, requester.forwardedFor, keepAlive, lockMs});
        if (r.type != Reply::Type::Array || r.items.size() < 2) continue;  // the id is taken: another one
        auto session = std::make_shared<Session>(id, lockType, requester, kDefaultSessionKeepAlive);
        session->lastUse_ = fromUnixMs(integerOf(r.items[1]));
        hold(session, holder, std::to_string(integerOf(r.items[0])));
        {
            std::lock_guard lock(mutex_);
            opened_.insert(id);
        }
        if (events_.opened) events_.opened(*session);
        return session;
    }
}

SessionStore::FindResult RedisSessionStore::find(std::string_view idText, const SessionRequester& requester,
                                                 SessionHolder holder, std::shared_ptr<Session>& out) {
    const std::string id = sessionIdKey(idText);
    {
        std::lock_guard lock(mutex_);
        // A session held in this process is answered from held_ without asking the server: its own
        // holder gets the same object back, another gets Busy.
        if (auto it = held_.find(id); it != held_.end()) {
            if (it->second.holder != holder) return FindResult::Busy;
            out = it->second.session;
            return FindResult::Found;
        }
    }
    if (id.empty()) return FindResult::Missing;
    const std::string lockMs = std::to_string(options_.lockExpiry.count());
    Reply r = run(scripts().acquire, id, {id, requester.clientAddress, requester.forwardedFor, lockMs});
    const long long status = r.items.empty() ? 0 : integerOf(r.items[0]);
    if (status == 2) return FindResult::Busy;
    if (status != 1 || r.items.size() < 9) return FindResult::Missing;
    const std::string token = std::to_string(integerOf(r.items[1]));
    std::shared_ptr<Session> session;
    try {
        int lockType = int(integerOf(r.items[2]));
        if (lockType < 0 || lockType > 3) raiseSessionError(kSessionUnreadable);
        session =
            std::make_shared<Session>(id, SessionLockType(lockType), SessionRequester{r.items[3].text, r.items[4].text},
                                      int(integerOf(r.items[5])));
        session->finalExpire_ = doubleOf(r.items[6].text);
        session->lastUse_ = fromUnixMs(integerOf(r.items[7]));
        session->variables_ = decodeSessionVariables(r.items[8].text);
    } catch (...) {
        // With only id and token the script leaves the stored variables as they were and restarts
        // the keep-alive.
        run(scripts().release, id, {id, token});  // what cannot be read is not held
        throw;
    }
    hold(session, holder, token);
    out = std::move(session);
    return FindResult::Found;
}

void RedisSessionStore::unlock(const std::shared_ptr<Session>& session, SessionHolder holder) {
    if (!session) return;
    Held held;
    {
        std::lock_guard lock(mutex_);
        auto it = held_.find(session->id());
        if (it == held_.end() || it->second.holder != holder || it->second.session != session) return;
        // Taking the entry out first makes a second unlock do nothing and keeps the session out of
        // later renewals. Until the script runs, the lock on the server still keeps others out.
        held = std::move(it->second);
        held_.erase(it);
    }
    session->holder_ = 0;
    const std::string& id = session->id();
    std::string variables;
    try {
        variables = encodeSessionVariables(session->variables_);
    } catch (...) {
        // Variables that cannot be stored must not leave the session locked, so it is released
        // with its earlier saved contents.
        run(scripts().release, id, {id, held.token});
        throw;
    }
    const double finalExpire = session->finalExpire_;
    const std::string keepAlive = std::to_string(session->keepAlive_);
    // The script needs Unix ms to compare with its own clock; the date-time text is stored for the
    // next find. At t = 1000000 a keep-alive of 600 gives 1600000, but a final expire of 1300000
    // comes first and wins.
    const std::string finalMs = finalExpire == 0 ? "0" : std::to_string(unixMs(fromLocalDateTime(finalExpire)));
    Reply r = run(scripts().release, id, {id, held.token, keepAlive, storedDouble(finalExpire), finalMs, variables});
    const long long status = r.items.empty() ? 0 : integerOf(r.items[0]);
    // The lock ran out, and another holder may have it, so nothing was saved and the caller must
    // learn of it. Status 3, closed meanwhile, passes silently.
    if (status == 0) raiseSessionError(kSessionLockLost);
    if (status == 1 && r.items.size() > 1) session->lastUse_ = fromUnixMs(integerOf(r.items[1]));
    // The session expired at this very unlock, as with a keep-alive of 0, and the script has
    // deleted it. It leaves opened_ so that a later sweep does not report it again.
    if (status == 2) {
        {
            std::lock_guard lock(mutex_);
            opened_.erase(id);
        }
        notifyClosed({id});
    }
}

bool RedisSessionStore::have(std::string_view idText) {
    const std::string id = sessionIdKey(idText);
    {
        std::lock_guard lock(mutex_);
        if (held_.count(id)) return true;
    }
    const std::string key = keysFor(id).session;
    return guarded([&] { return client_.command({"EXISTS", key}); }).integer == 1;
}

void RedisSessionStore::close(std::string_view idText) {
    const std::string id = sessionIdKey(idText);
    {
        std::lock_guard lock(mutex_);
        held_.erase(id);  // its holder keeps the object; nothing of it is saved
        opened_.erase(id);
    }
    if (integerOf(run(scripts().close, id, {id})) == 1 && events_.closed) events_.closed(id);
}

SessionCounts RedisSessionStore::counts() {
    Keys k = keysFor("");
    Reply r = guarded([&] { return client_.eval(scripts().count, {k.index, k.locked}, {}); });
    SessionCounts c;
    if (r.items.size() == 2) {
        c.total = int(integerOf(r.items[0]));
        c.locked = int(integerOf(r.items[1]));
    }
    c.unlocked = c.total - c.locked;
    return c;
}

void RedisSessionStore::sweep() {
    // Finds sessions opened here that expired or were closed by another process, which no call
    // here would notice. Client failures pass to the caller; ids leave opened_ only after the last
    // batch, so a failed sweep loses none.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        ids.assign(opened_.begin(), opened_.end());
    }
    const std::string index = keysFor("").index;
    const long long now = unixMs(system_clock::now());
    std::vector<std::string> gone;
    for (size_t from = 0; from < ids.size(); from += kSweepBatch) {
        std::vector<std::string_view> args{"ZMSCORE", index};
        for (size_t i = from; i < std::min(ids.size(), from + kSweepBatch); ++i) args.push_back(ids[i]);
        Reply r = client_.command(args);
        // Scores come back in the order asked. Nil means the id has left the index; a score not
        // above now means its time has passed though the entry is still there.
        for (size_t i = 0; i < r.items.size(); ++i)
            if (r.items[i].isNil() || doubleOf(r.items[i].text) <= double(now)) gone.push_back(ids[from + i]);
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : gone)
            if (!held_.count(id)) opened_.erase(id);
    }
    notifyClosed(gone);
}

void RedisSessionStore::renewHeld() {
    struct Renewal {
        std::string id, token, keepAlive;
    };
    // Copied under the mutex so that the calls to the server run without it. A session unlocked
    // meanwhile stays free, as its token no longer matches.
    std::vector<Renewal> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, h] : held_) due.push_back({id, h.token, std::to_string(h.keepAlive)});
    }
    const std::string lockMs = std::to_string(options_.lockExpiry.count());
    for (const auto& r : due) {
        Keys k = keysFor(r.id);
        // A lock that is no longer ours stays so: its save is refused at unlock.
        client_.eval(scripts().renew, {k.session, k.lock, k.index, k.locked, k.fence},
                     {r.id, r.token, lockMs, r.keepAlive});
    }
}

void RedisSessionStore::renewLoop() {
    // A lock of 30000 ms is renewed about every 10000 ms, so one late round does not lose it. The
    // floor of 10 ms keeps a tiny lockExpiry from making the loop spin.
    const auto every = std::max(options_.lockExpiry / 3, std::chrono::milliseconds(10));
    auto nextSweep = std::chrono::steady_clock::now() + kSweepEvery;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, every, [this] { return stopping_; });
        if (stopping_) break;
        // renewHeld and sweep lock mutex_ themselves, so it must be free here.
        lock.unlock();
        try {
            renewHeld();
            if (std::chrono::steady_clock::now() >= nextSweep) {
                nextSweep = std::chrono::steady_clock::now() + kSweepEvery;
                sweep();
            }
        } catch (const std::exception&) {
            // The server is away: the next round tries again.
        }
        lock.lock();
    }
}

}  // namespace kw::server
