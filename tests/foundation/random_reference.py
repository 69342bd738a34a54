#!/usr/bin/python3
"""Reference sequences for the engine's random generator, written from the public-domain
WELL512 routine (tempering mask 0xDA442D20, equivalent to the usual 0xDA442D24) and the
seeding rule, independently of the C++.

Prints one line per operation for the test to replay:
  seed S       seed the generator with S
  u V          the next raw output is V
  r X V        Random_Real(X) gives V (V printed so that it reads back exactly)
  m N V        Random_IntMod(N) gives V
"""
import sys

M32 = 0xFFFFFFFF


class Well512:
    def __init__(self, seed):
        x = seed
        self.state = []
        for _ in range(16):
            x = ((x * 214013 + 2531011) & M32) >> 16
            self.state.append(x)
        self.index = 0

    def next(self):
        s, i = self.state, self.index
        a = s[i]
        c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M32
        c = s[(i + 9) & 15]
        c ^= c >> 11
        a = s[i] = b ^ c
        d = (a ^ ((a << 5) & 0xDA442D20)) & M32
        i = (i + 15) & 15
        a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M32
        self.index = i
        return s[i]


def main():
    seeds = [0, 1, 12345, 0x80000000, M32]
    reals = [1.0, 100.0, 0.5, -3.25]
    moduli = [0, 1, 6, -6, 7, 1000, -2147483648, 2147483647]
    for seed in seeds:
        g = Well512(seed)
        print("seed", seed)
        for _ in range(300):
            print("u", g.next())
        for k in range(40):
            x = reals[k % len(reals)]
            print("r", repr(x), repr(g.next() * 2.0 ** -32 * x))
        for k in range(40):
            n = moduli[k % len(moduli)]
            out = g.next()
            print("m", n, out % abs(n) if n else out)


if __name__ == "__main__":
    main()
