local r = {}
for i = 1, 100000 do r["key" .. i] = i end
local s = 0
for i = 1, 100000 do s = s + r["key" .. i] end
io.write(s)
