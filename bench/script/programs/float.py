# Floating-point kernel: Mandelbrot set.
import math


def main():
    w, h, iters = 800, 576, 460
    inside = 0
    s = 0.0
    for y in range(h):
        ci = y * 2.0 / h - 1.0
        for x in range(w):
            cr = x * 3.0 / w - 2.0
            zr, zi = 0.0, 0.0
            n = 0
            while n < iters and zr * zr + zi * zi < 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                n = n + 1
            if n == iters:
                inside = inside + 1
            s = s + n
    for rnd in range(3):
        for y in range(h):
            for x in range(w):
                dx, dy = x - w / 2, y - h / 2
                s = s + math.sqrt(dx * dx + dy * dy) * 0.001
    print("%d\t%.4f" % (inside, s))


main()
