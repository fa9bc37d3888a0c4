-- Coroutines as generators.
local function gen(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local total = 0
for round = 1, 4000 do
  for v in gen(10000) do total = total + v end
end
print(total)
