-- Lua has no grouping format; this is the usual hand-written one.
local function grouped(v)
  local s = string.format('%.2f', v)
  local int, frac = s:match('^(%d+)(%.%d+)$')
  int = int:reverse():gsub('(%d%d%d)', '%1,'):reverse():gsub('^,', '')
  return int .. frac
end
local t = ''
for i = 1, 100000 do t = grouped(i * 1.5) end
io.write(t)
