-- String building: pieces joined, numbers formatted.
local total = 0
for round = 1, 1100 do
  local parts = {}
  for i = 1, 10000 do
    parts[i] = "item" .. i .. "=" .. (i * 3) .. ";"
  end
  local s = table.concat(parts)
  total = total + string.len(s)
  local acc = ""
  for i = 1, 300 do acc = acc .. i end
  total = total + string.len(acc)
end
print(total)
