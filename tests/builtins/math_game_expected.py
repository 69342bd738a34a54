#!/usr/bin/env python3
"""The lines the maths game prints, computed with Python: math functions, round() (ties to
even), %-formatting for the engine's string_format, str.find/rfind (+1, over code points) and
str.replace, split and join for non-empty needles, overlapping counts by hand, chr/ord and UTF-8
lengths, and the random values after a seed from the generator's reference. One line per
show_debug_message, in the game's order."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'foundation'))
from random_reference import Well512  # noqa: E402


def fmt(x, total=0, decimals=6):
    """The engine's string_format: "%W.Df" with W = total + decimals (+1 with decimals)."""
    total, decimals = max(total, 0), max(decimals, 0)
    width = total + decimals + (1 if decimals > 0 else 0)
    return ('%%%d.%df' % (width, decimals)) % x


def real_lines():
    return [fmt(x) for x in (
        math.sqrt(2), math.pow(2, 0.5), math.exp(1), math.log(10), math.log(10) / math.log(2),
        math.log10(2), math.sin(1), math.cos(1), math.tan(1), math.atan2(1, 2),
        math.degrees(math.atan2(1, 1)), math.radians(90), -0.25, 2 + (5 - 2) * 0.3,
        math.log(81) / math.log(3), (1 + 2 + 4) / 3, sorted([5, 1, 4, 2])[2],
        math.cos(math.radians(60)), math.acos(0.5), 7.5,
        max(3, 9, -2, 7), min(4, -1.5), math.hypot(4 - 1, 6 - 2), min(max(7, 0), 5), -1, 1.5 ** 2,
        math.floor(-2.5), math.ceil(2.1), 1 * 3 + 2 * 4, 10 * math.cos(math.radians(60)))]


def count_overlapping(sub, s):
    return sum(1 for i in range(len(s)) if s.startswith(sub, i))


def string_lines():
    lines = [str('hello world'.find('lo') + 1), str('h\u00e9llo w\u00e9'.find('\u00e9') + 1),
             str('hello world'.rfind('o') + 1), str('h\u00e9llo w\u00e9!'.rfind('\u00e9') + 1),
             str('hello'.find('zz') + 1),
             'a-b-c'.replace('-', '+'), 'a-b-c'.replace('-', '+', 1),
             '\u20ac 1 \u20ac 2'.replace('\u20ac', 'EUR')]
    parts = 'a,b,,c'.split(',')
    lines += ['|'.join(parts), str(len(parts)), '/'.join('one::two::three'.split('::')),
              '-'.join(['1', 'a', '2']), str(count_overlapping('aa', 'aaaa')),
              str(count_overlapping('an', 'banana')), chr(8364), str(ord('\u20ac')),
              str(len('h\u20acllo')), str(len('h\u20acllo'.encode())), 'Mixed Case'.upper(),
              'hello world'[6:11]]
    return lines


def random_lines():
    g = Well512(12345)

    def real():
        return g.next() * 2.0 ** -32

    def bits63():
        low = g.next()
        high = g.next() & 0x7FFFFFFF
        return low | (high << 32)

    lines = [fmt(real() * 100) for _ in range(3)]
    lines += [fmt(bits63() % 1001, 0, 0) for _ in range(3)]
    lines.append(fmt(5 + real() * 5))
    lines.append(fmt(-5 + bits63() % 11, 0, 0))
    lines += [fmt((10, 20, 30)[g.next() % 3], 0, 0) for _ in range(3)]
    lines.append(fmt(12345, 0, 0))
    return lines


def main():
    lines = real_lines()
    lines += [fmt(round(x), 0, 0) for x in (2.5, 3.5, -2.5, 0.5, 1.5, -0.4)]
    lines += [fmt(3.14159, 3, 2), fmt(-1234.5678, 12, 3)]
    lines += string_lines()
    lines += random_lines()
    sys.stdout.write(''.join(line + '\n' for line in lines))


if __name__ == '__main__':
    main()
