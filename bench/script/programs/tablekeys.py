# Tables with generated string keys.
def main():
    total = 0
    for rnd in range(280):
        t = {}
        for i in range(1, 20001):
            t["key" + str(i)] = i
        for i in range(1, 20001, 3):
            v = t.get("key" + str(i))
            if v:
                total = total + v
        for i in range(1, 20001, 2):
            del t["key" + str(i)]
        n = 0
        for k, v in t.items():
            n = n + 1
        total = total + n
    print(total)


main()
