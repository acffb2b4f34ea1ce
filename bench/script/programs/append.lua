-- Repeated concatenation of one immutable string, as a script would write it.
local t = ""
for i = 1, 100000 do t = t .. "x" end
io.write(t)
