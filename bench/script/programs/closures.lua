-- Closures: made often, called often, sharing upvalues.
local function counter()
  local n = 0
  return function(d) n = n + d return n end
end
local function compose(f, g)
  return function(x) return f(g(x)) end
end
local total = 0
for round = 1, 24000 do
  local c = counter()
  local inc = function(x) return x + 1 end
  local dbl = function(x) return x * 2 end
  local h = compose(inc, dbl)
  for i = 1, 1000 do
    total = total + c(1) + h(i)
  end
  total = total - c(0)
end
print(total)
