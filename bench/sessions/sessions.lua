-- wrk: each request reads and writes one of the sessions whose IDs are in the
-- file KW_SESSION_IDS, taken in turn (each thread from its own offset); answers
-- that are no number (the session was busy or an error came back) are counted.
local ids = {}
for id in io.open(os.getenv("KW_SESSION_IDS")):read("*a"):gmatch("%x+") do ids[#ids + 1] = id end
local threads = {}
function setup(thread)
  thread:set("offset", #threads * 997)
  threads[#threads + 1] = thread
end
function init(args)
  n = offset or 0
  bad = 0
end
function request()
  n = n % #ids + 1
  return wrk.format("GET", "/www/session.html?id=" .. ids[n])
end
function response(status, headers, body)
  if status ~= 200 or not body:match("^%d+%s*$") then bad = bad + 1 end
end
function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("bad") end
  io.write(string.format("bad %d\n", total))
end
