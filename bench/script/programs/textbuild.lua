-- A text of tens of kilobytes built line by line with `..`.
local total = 0
for round = 1, 1200 do
  local text = ""
  for i = 1, 2000 do
    text = text .. "line " .. i .. ": " .. (i * 7) .. "\n"
  end
  total = total + string.len(text)
end
print(total)
