# String building: pieces joined, numbers formatted.
def main():
    total = 0
    for rnd in range(1100):
        parts = []
        for i in range(1, 10001):
            parts.append("item" + str(i) + "=" + str(i * 3) + ";")
        s = "".join(parts)
        total = total + len(s)
        acc = ""
        for i in range(1, 301):
            acc = acc + str(i)
        total = total + len(acc)
    print(total)


main()
