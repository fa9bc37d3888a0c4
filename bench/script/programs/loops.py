# Numeric loops.
def main():
    s = 0.0
    for i in range(1, 120001):
        x = i * 0.5
        for j in range(1, 1001):
            s = s + x * j - j / 4
            if s > 1e9:
                s = s - 1e9
    print("%.3f" % s)


main()
