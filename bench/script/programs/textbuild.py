# A text of tens of kilobytes built line by line with +.
def main():
    total = 0
    for rnd in range(1200):
        text = ""
        for i in range(1, 2001):
            text = text + "line " + str(i) + ": " + str(i * 7) + "\n"
        total = total + len(text)
    print(total)


main()
