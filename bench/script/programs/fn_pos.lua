local s, n = 'abcdefghij', 0
for i = 1, 100000 do n = n + string.find(s, 'fgh', 1, true) end
io.write(n)
