-- Bitwise work: a xorshift generator and bit counting.
local x = 2463534242
local ones = 0
for i = 1, 6400000 do
  x = x ^ ((x << 13) & 0xFFFFFFFF)
  x = x ^ (x >> 17)
  x = x ^ ((x << 5) & 0xFFFFFFFF)
  local v = x & 0xFFFF
  while v ~= 0 do
    v = v & (v - 1)
    ones = ones + 1
  end
end
print(x, ones)
