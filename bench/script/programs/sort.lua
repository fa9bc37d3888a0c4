-- Sorting numbers, with and without a comparison function.
local seed = 42
local function rand()
  seed = math.mod(seed * 16807, 2147483647)
  return seed
end
local total = 0
for round = 1, 80 do
  local a, b = {}, {}
  for i = 1, 30000 do
    local r = rand()
    a[i] = r
    b[i] = r
  end
  table.sort(a)
  table.sort(b, function(x, y) return x > y end)
  total = total + a[1] + b[1] + a[15000]
end
print(total)
