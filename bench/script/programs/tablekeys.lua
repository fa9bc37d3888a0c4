-- Tables with generated string keys.
local total = 0
for round = 1, 280 do
  local t = {}
  for i = 1, 20000 do
    t["key" .. i] = i
  end
  for i = 1, 20000, 3 do
    local v = t["key" .. i]
    if v then total = total + v end
  end
  for i = 1, 20000, 2 do
    t["key" .. i] = nil
  end
  local n = 0
  for k, v in pairs(t) do n = n + 1 end
  total = total + n
end
print(total)
