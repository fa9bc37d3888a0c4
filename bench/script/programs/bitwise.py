# Bitwise work: a xorshift generator and bit counting.
def main():
    x = 2463534242
    ones = 0
    for i in range(6400000):
        x = x ^ ((x << 13) & 0xFFFFFFFF)
        x = x ^ (x >> 17)
        x = x ^ ((x << 5) & 0xFFFFFFFF)
        v = x & 0xFFFF
        while v != 0:
            v = v & (v - 1)
            ones = ones + 1
    print("%d\t%d" % (x, ones))


main()
