// The Redis side of the shared session store: its keys and the Lua scripts that
// change them, each one atomic on the server. P is the [Session] Prefix.
//
//   P s:<ID>   hash    t   lock type (0-3)        ip  opener's client address
//                      fwd opener's X-Forwarded-For  ka  keep-alive seconds
//                      fe  final expire (local date-time, "0" for none)
//                      lu  last unlock (Unix ms)  v   the variables (stored JSON)
//              expires when the session does: keep-alive after the last unlock
//              (or the final expire time, when earlier); while held, lock expiry
//              + keep-alive, pushed on by every renewal
//   P l:<ID>   string  the holder's fencing token; expires after LockMs unless
//                      renewed, so a crashed holder's lock goes by itself
//   P index    zset    ID -> the expiry of P s:<ID> (Unix ms)     (counts, sweeps)
//   P locked   zset    ID -> the expiry of P l:<ID> (Unix ms)     (counts)
//   P fence    integer the last fencing token given out
//
// Every script takes KEYS = {P s:<ID>, P l:<ID>, P index, P locked, P fence}
// (COUNT takes {P index, P locked}) and reads the time from the server, so all
// instances share one clock. A token is a new number from P fence for each
// acquisition; only the holder of the token in P l:<ID> renews, saves or
// releases, so a holder whose lock expired (and was taken by another) changes
// nothing.
#pragma once

namespace kw::server::redis_scripts {

inline constexpr const char* kNow =
    "local function now() local t = redis.call('TIME') return t[1] * 1000 + math.floor(t[2] / 1000) end\n";

// ARGV: id, lock type, ip, fwd, keep-alive, lock ms. -> {token, now} or 0 when
// the id is taken.
inline constexpr const char* kOpen = R"lua(
if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end
local t = now()
local lockMs = tonumber(ARGV[6])
local token = redis.call('INCR', KEYS[5])
redis.call('HSET', KEYS[1], 't', ARGV[2], 'ip', ARGV[3], 'fwd', ARGV[4], 'ka', ARGV[5], 'fe', '0', 'lu', t, 'v', '{}')
redis.call('SET', KEYS[2], token, 'PX', lockMs)
local untilMs = t + lockMs + tonumber(ARGV[5]) * 1000
redis.call('PEXPIREAT', KEYS[1], untilMs)
redis.call('ZADD', KEYS[3], untilMs, ARGV[1])
redis.call('ZADD', KEYS[4], t + lockMs, ARGV[1])
return {token, t}
)lua";

// ARGV: id, requester ip, requester fwd, lock ms. -> {0} missing (or hidden by
// its lock type), {2} held elsewhere, or {1, token, t, ip, fwd, ka, fe, lu, v}.
inline constexpr const char* kAcquire = R"lua(
local s = redis.call('HMGET', KEYS[1], 't', 'ip', 'fwd', 'ka', 'fe', 'lu', 'v')
if not s[1] then return {0} end
local lockType = tonumber(s[1])
local sameIp, sameFwd = s[2] == ARGV[2], s[3] == ARGV[3]
if (lockType == 1 and not sameFwd) or (lockType == 2 and not sameIp) or
   (lockType == 3 and not (sameIp and sameFwd)) then return {0} end
if redis.call('EXISTS', KEYS[2]) == 1 then return {2} end
local t = now()
local lockMs = tonumber(ARGV[4])
local token = redis.call('INCR', KEYS[5])
redis.call('SET', KEYS[2], token, 'PX', lockMs)
local untilMs = t + lockMs + tonumber(s[4]) * 1000
redis.call('PEXPIREAT', KEYS[1], untilMs)
redis.call('ZADD', KEYS[3], untilMs, ARGV[1])
redis.call('ZADD', KEYS[4], t + lockMs, ARGV[1])
return {1, token, s[1], s[2], s[3], s[4], s[5], s[6], s[7]}
)lua";

// ARGV: id, token, lock ms, keep-alive. -> 1 renewed, 0 the lock is not ours.
inline constexpr const char* kRenew = R"lua(
if redis.call('GET', KEYS[2]) ~= ARGV[2] then return 0 end
local t = now()
local lockMs = tonumber(ARGV[3])
redis.call('PEXPIRE', KEYS[2], lockMs)
local untilMs = t + lockMs + tonumber(ARGV[4]) * 1000
redis.call('PEXPIREAT', KEYS[1], untilMs)
redis.call('ZADD', KEYS[3], untilMs, ARGV[1])
redis.call('ZADD', KEYS[4], t + lockMs, ARGV[1])
return 1
)lua";

// ARGV: id, token, keep-alive, final expire (as stored), final expire (Unix ms,
// 0 none), variables; with only id and token: release without saving.
// -> {3} the session has been closed (nothing to save), {0} the lock is not
// ours (nothing saved), {1, lu} saved and released, {2} released and removed
// (it expired at this unlock).
inline constexpr const char* kRelease = R"lua(
local ours = redis.call('GET', KEYS[2]) == ARGV[2]
if redis.call('EXISTS', KEYS[1]) == 0 then
  if ours then
    redis.call('DEL', KEYS[2])
    redis.call('ZREM', KEYS[4], ARGV[1])
  end
  return {3}
end
if not ours then return {0} end
redis.call('DEL', KEYS[2])
redis.call('ZREM', KEYS[4], ARGV[1])
local t = now()
if not ARGV[3] then
  local untilMs = t + tonumber(redis.call('HGET', KEYS[1], 'ka')) * 1000
  redis.call('HSET', KEYS[1], 'lu', t)
  redis.call('PEXPIREAT', KEYS[1], untilMs)
  redis.call('ZADD', KEYS[3], untilMs, ARGV[1])
  return {1, t}
end
local untilMs = t + tonumber(ARGV[3]) * 1000
local finalMs = tonumber(ARGV[5])
if finalMs > 0 and finalMs < untilMs then untilMs = finalMs end
if untilMs <= t then
  redis.call('DEL', KEYS[1])
  redis.call('ZREM', KEYS[3], ARGV[1])
  return {2}
end
redis.call('HSET', KEYS[1], 'ka', ARGV[3], 'fe', ARGV[4], 'lu', t, 'v', ARGV[6])
redis.call('PEXPIREAT', KEYS[1], untilMs)
redis.call('ZADD', KEYS[3], untilMs, ARGV[1])
return {1, t}
)lua";

// ARGV: id. -> 1 when the session existed.
inline constexpr const char* kClose = R"lua(
local gone = redis.call('DEL', KEYS[1])
redis.call('DEL', KEYS[2])
redis.call('ZREM', KEYS[3], ARGV[1])
redis.call('ZREM', KEYS[4], ARGV[1])
return gone
)lua";

// KEYS: index, locked. -> {sessions, locked ones}, after dropping expired entries.
inline constexpr const char* kCount = R"lua(
local t = now()
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', t)
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', t)
return {redis.call('ZCARD', KEYS[1]), redis.call('ZCARD', KEYS[2])}
)lua";

}  // namespace kw::server::redis_scripts
