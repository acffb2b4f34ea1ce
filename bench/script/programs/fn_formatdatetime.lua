local ts = os.time{year = 2024, month = 3, day = 7, hour = 14, min = 5, sec = 9}
local t = ''
for i = 1, 100000 do t = os.date('%Y-%m-%d %H:%M:%S', ts + i) end
io.write(t)
