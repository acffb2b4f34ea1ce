local t = ''
for i = 1, 100000 do t = (string.gsub('hello world', 'o', '0')) end
io.write(t)
