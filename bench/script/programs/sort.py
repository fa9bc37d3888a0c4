# Sorting numbers, with and without a comparison function.
import functools

seed = 42


def rand():
    global seed
    seed = (seed * 16807) % 2147483647
    return seed


def main():
    total = 0
    for rnd in range(80):
        a, b = [], []
        for i in range(30000):
            r = rand()
            a.append(r)
            b.append(r)
        a.sort()
        b.sort(key=functools.cmp_to_key(lambda x, y: -1 if x > y else (1 if x < y else 0)))
        total = total + a[0] + b[0] + a[14999]
    print(total)


main()
