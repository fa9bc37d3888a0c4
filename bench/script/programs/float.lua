-- Floating-point kernel: Mandelbrot set.
local w, h, iters = 800, 576, 460
local inside = 0
local sum = 0
for y = 0, h - 1 do
  local ci = y * 2.0 / h - 1.0
  for x = 0, w - 1 do
    local cr = x * 3.0 / w - 2.0
    local zr, zi = 0.0, 0.0
    local n = 0
    while n < iters and zr * zr + zi * zi < 4.0 do
      zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
      n = n + 1
    end
    if n == iters then inside = inside + 1 end
    sum = sum + n
  end
end
for round = 1, 3 do
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      local dx, dy = x - w / 2, y - h / 2
      sum = sum + math.sqrt(dx * dx + dy * dy) * 0.001
    end
  end
end
print(inside, string.format("%.4f", sum))
