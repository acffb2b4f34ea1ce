local s
for r = 1, 100 do
  s = 0
  for i = 1, 100000 do s = s + i end
end
io.write(s)
