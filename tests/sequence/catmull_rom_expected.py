#!/usr/bin/env python3
"""Values of centripetal (alpha 0.5) Catmull-Rom animation curve channels between their points,
computed here from the curve rules alone: values normalised by max(maxY - minY, 1), the point list
padded by repeating its ends, knots from fourth roots of single-precision squared distances (0
becomes 0.0001), the Barry-Goldman pyramid with double weights and every blended point rounded to
single precision, x held from falling back and from passing the segment's end, then the last
point; evaluation blends the two baked points around x in single precision. Prints the rows of
the table in AnimCurveTest.cpp."""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def bake(points, iterations):
    ys = [f32(y) for _, y in points]
    lo, hi = min(ys), max(ys)
    rng = f32(max(f32(hi - lo), 1.0))
    inv = f32(1.0 / rng)
    q = [(f32(x), f32(f32(y - lo) * inv)) for x, y in points]
    q = [q[0]] + q + [q[-1]]
    out = []

    def sq(a, b):
        dx, dy = f32(b[0] - a[0]), f32(b[1] - a[1])
        d = f32(f32(dx * dx) + f32(dy * dy))
        return 0.0001 if d == 0 else f32(d)

    def root4(d):
        return abs(math.sqrt(math.sqrt(d)))

    def blend(wa, a, wb, b):
        return (f32(wa * a[0] + wb * b[0]), f32(wa * a[1] + wb * b[1]))

    for s in range(len(points) - 1):
        p0, p1, p2, p3 = q[s], q[s + 1], q[s + 2], q[s + 3]
        t1 = root4(f32(sq(p0, p1)))
        t2 = t1 + root4(f32(sq(p1, p2)))
        t3 = t2 + root4(f32(sq(p2, p3)))
        prev = p1[0]
        for j in range(iterations):
            t = t1 + j * (t2 - t1) / iterations
            a1 = blend((t1 - t) / t1, p0, t / t1, p1)
            a2 = blend((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2)
            a3 = blend((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3)
            b1 = blend((t2 - t) / t2, a1, t / t2, a2)
            b2 = blend((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3)
            c = blend((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2)
            x = min(max(c[0], prev), p2[0])
            prev = x
            out.append((x, f32(f32(c[1] * rng) + lo)))
    out.append((f32(points[-1][0]), f32(points[-1][1])))
    return out


def evaluate(baked, x):
    x = f32(min(max(x, 0.0), 1.0))
    i = 0
    for k in range(len(baked) - 1):
        if baked[k][0] <= x:
            i = k
    a, b = baked[i], baked[i + 1]
    if a[0] == b[0]:
        return a[1]
    t = f32(f32(x - a[0]) / f32(b[0] - a[0]))
    return f32(a[1] + f32(f32(b[1] - a[1]) * t))


CHANNELS = [
    ([(0, 0), (0.3, 40), (0.6, -20), (1, 5)], 8, [0.05, 0.1, 0.2, 0.25, 0.35, 0.45, 0.5, 0.7, 0.8, 0.95]),
    ([(0, 0.2), (0.5, 0.9), (1, 0.4)], 5, [0.1, 0.3, 0.6, 0.75, 0.9]),
    ([(0, -3), (0.25, -3), (0.75, -1), (1, -8)], 16, [0.1, 0.4, 0.6, 0.8, 0.9]),
]

if __name__ == '__main__':
    for index, (points, iterations, xs) in enumerate(CHANNELS):
        baked = bake([(f32(x), f32(y)) for x, y in points], iterations)
        for x in xs:
            print('      {%d, %gf, %.9gf},' % (index, x, evaluate(baked, f32(x))))
