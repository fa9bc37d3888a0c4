-- Sieve of Eratosthenes over a table used as an array.
local count = 0
for round = 1, 175 do
  local n = 200000
  local flags = {}
  for i = 2, n do flags[i] = true end
  for i = 2, n do
    if flags[i] then
      count = count + 1
      for j = i + i, n, i do flags[j] = false end
    end
  end
end
print(count)
