# Sieve of Eratosthenes over a list used as an array.
def main():
    count = 0
    for rnd in range(175):
        n = 200000
        flags = [None] * (n + 1)
        for i in range(2, n + 1):
            flags[i] = True
        for i in range(2, n + 1):
            if flags[i]:
                count = count + 1
                for j in range(i + i, n + 1, i):
                    flags[j] = False
    print(count)


main()
