# Generators.
def gen(n):
    for i in range(1, n + 1):
        yield i


def main():
    total = 0
    for rnd in range(4000):
        for v in gen(10000):
            total = total + v
    print(total)


main()
