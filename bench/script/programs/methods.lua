-- Method calls through a class table and an inherited one.
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:norm1() return math.abs(self.x) + math.abs(self.y) end
local Point3 = setmetatable({}, {__index = Point})
Point3.__index = Point3
function Point3.new(x, y, z)
  local p = Point.new(x, y)
  p.z = z
  return setmetatable(p, Point3)
end
function Point3:depth() return self.z end
local acc = Point.new(0, 0)
local total = 0
for i = 1, 5000000 do
  local p = Point3.new(i, -i, i)
  acc = acc:add(p)
  total = total + p:norm1() + p:depth()
end
print(total + acc:norm1())
