local write = io.write
for k = 1, 10000 do
  write("<table>\n")
  for i = 1, 20 do
    write("<tr><td>", i, "</td><td>row ", k, "</td></tr>\n")
  end
  write("</table>\n")
end
