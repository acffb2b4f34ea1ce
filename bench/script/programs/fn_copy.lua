local s, x = 'abcdefghij', ''
for i = 1, 100000 do x = string.sub(s, i % 8 + 1, i % 8 + 3) end
io.write(x)
