# Method calls through a class and a subclass.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, o):
        return Point(self.x + o.x, self.y + o.y)

    def norm1(self):
        return abs(self.x) + abs(self.y)


class Point3(Point):
    def __init__(self, x, y, z):
        Point.__init__(self, x, y)
        self.z = z

    def depth(self):
        return self.z


def main():
    acc = Point(0, 0)
    total = 0
    for i in range(1, 5000001):
        p = Point3(i, -i, i)
        acc = acc.add(p)
        total = total + p.norm1() + p.depth()
    print(total + acc.norm1())


main()
