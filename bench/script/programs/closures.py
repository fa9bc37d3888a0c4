# Closures: made often, called often, sharing upvalues.
def counter():
    n = 0

    def step(d):
        nonlocal n
        n = n + d
        return n
    return step


def compose(f, g):
    return lambda x: f(g(x))


def main():
    total = 0
    for rnd in range(24000):
        c = counter()
        inc = lambda x: x + 1
        dbl = lambda x: x * 2
        h = compose(inc, dbl)
        for i in range(1, 1001):
            total = total + c(1) + h(i)
        total = total - c(0)
    print(total)


main()
