-- Numeric loops.
local s = 0
for i = 1, 120000 do
  local x = i * 0.5
  for j = 1, 1000 do
    s = s + x * j - j / 4
    if s > 1e9 then s = s - 1e9 end
  end
end
print(string.format("%.3f", s))
