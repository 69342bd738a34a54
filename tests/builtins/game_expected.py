#!/usr/bin/env python3
"""The lines the ds-and-matrix game prints, computed with Python's own containers: the ds text
form written from its record layouts, sorts by sorted(), grid sums in Python, and matrices in
float32 arithmetic. One line per show_debug_message, in the game's order. The secure map file
the game wrote (named as the argument) is read with base64 and json: its lines come from what the
file holds, after checking that it holds the game's map."""
import base64
import errno
import json
import os
import math
import struct
import sys
import zlib


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def num(d):
    """A number's text: integers as integers, anything else with two decimals."""
    if d == int(d) and abs(d) < 2**63:
        return str(int(d))
    return '%.2f' % d


def text(v):
    return v if isinstance(v, str) else num(v)


def array(values):
    return '[ ' + ','.join(num(v) for v in values) + ' ]'


# ---- The ds text form: a record of little-endian fields, as upper-case hexadecimal ----

def value_bytes(v):
    if isinstance(v, str):
        raw = v.encode()
        return struct.pack('<II', 1, len(raw)) + raw
    return struct.pack('<Id', 0, float(v))


def record(*fields, values=()):
    out = b''.join(struct.pack('<I', f) for f in fields)
    out += b''.join(value_bytes(v) for v in values)
    return out.hex().upper()


out = []
show = lambda v: out.append(text(v))

# Stack
stack = [1, 2, 3]
show(stack.pop())
show(len(stack))
show(record(103, len(stack), values=stack))

# Queue: 16 cells once the first value is in; a dequeued cell becomes the number 0.
cells = ['a', 'b', 'c'] + [0] * 13
head, tail = 0, 3
show(cells[head]); cells[head] = 0; head += 1
show(cells[head])
show(cells[tail - 1])
show(tail - head)
show(record(203, tail, head, len(cells), values=cells))

# List
lst = [30, 10, 20, 5.5]
show(record(303, len(lst), values=lst))
lst = sorted(lst)
for v in lst:
    show(v)
show(lst.index(20))
lst.insert(1, 'mid')
show(len(lst))
show(lst[1])

# Map: buckets by the key's hash AND 255, insertion order inside a bucket. The engine's CRC-32
# skips the final inversion: the complement of zlib's.
entries = [('alpha', 1), ('beta', 'two'), ('gamma', 3.25)]
bucket = lambda key: (zlib.crc32(key.encode()) ^ 0xFFFFFFFF) & 255
ordered = sorted(entries, key=lambda e: (bucket(e[0]), entries.index(e)))
show(record(403, len(ordered), values=[x for e in ordered for x in e]))
show(dict(entries)['beta'])
show(0)  # ds_map_exists of an absent key
for key, _ in ordered:
    show(key)

# Priority queue: pairs kept in order; taking one moves the last pair into its place.
pairs = [('x', 5), ('y', 1), ('z', 9), ('w', 1)]
def best(sign):
    b = 0
    for i in range(1, len(pairs)):
        if (pairs[i][1] - pairs[b][1]) * sign > 0:
            b = i
    return b
i = best(-1)
show(pairs[i][0])
pairs[i] = pairs[-1]; pairs.pop()
show(pairs[best(-1)][0])
show(pairs[best(1)][0])
show(record(503, len(pairs), values=[p for _, p in pairs] + [v for v, _ in pairs]))

# Grid 4 x 3
W, H = 4, 3
grid = [[0] * H for _ in range(W)]  # grid[x][y]
for x, y, v in [(0, 0, 7), (3, 2, 4), (1, 1, 2), (2, 0, 10), (0, 2, 1)]:
    grid[x][y] = v
for x in range(1, 3):
    for y in range(3):
        grid[x][y] += 10
def grid_record():
    return record(603, W, H, values=[grid[x][y] for x in range(W) for y in range(H)])
flat = [grid[x][y] for x in range(W) for y in range(H)]
show(sum(flat))
show(sum(flat) / len(flat))
show(max(flat))
show(next((x for x in range(W) for y in range(H) if grid[x][y] == 10), -1))
show(grid_record())
rows = sorted(range(H), key=lambda y: grid[0][y], reverse=True)
grid = [[grid[x][r] for r in rows] for x in range(W)]
show(grid_record())
row0 = [grid[x][0] for x in range(W)]
for k in range(3):
    grid[1 + k][0] = row0[k]
show(grid_record())

# Matrices, in float32 as the engine keeps them.
def build(x, y, z, xr, yr, zr, xs, ys, zs):
    k = f32(-0.017453292)
    a, b, c = f32(f32(xr) * k), f32(f32(yr) * k), f32(f32(zr) * k)
    sx, cx, sy, cy, sz, cz = (f32(math.sin(a)), f32(math.cos(a)), f32(math.sin(b)), f32(math.cos(b)),
                              f32(math.sin(c)), f32(math.cos(c)))
    m = lambda p, q: f32(p * q)
    return [m(xs, f32(m(cz, cy) - m(m(sy, sx), sz))), m(ys, f32(m(sz, cy) + m(m(sx, sy), cz))), m(m(-zs, sy), cx), 0,
            m(m(-xs, sz), cx), m(m(ys, cx), cz), m(zs, sx), 0,
            m(xs, f32(m(cz, sy) + m(m(cy, sx), sz))), m(ys, f32(m(sz, sy) - m(m(cy, sx), cz))), m(m(zs, cx), cy), 0,
            f32(x), f32(y), f32(z), 1]

def multiply(a, b):
    out = []
    for r in range(4):
        for c in range(4):
            s = f32(a[r * 4] * b[c])
            for k in range(1, 4):
                s = f32(s + f32(a[r * 4 + k] * b[k * 4 + c]))
            out.append(s)
    return out

def inverse(m):
    rows = [[m[r * 4 + c] for c in range(4)] + [1.0 if c == r else 0.0 for c in range(4)] for r in range(4)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda r: abs(rows[r][col]))
        rows[col], rows[pivot] = rows[pivot], rows[col]
        p = rows[col][col]
        rows[col] = [v / p for v in rows[col]]
        for r in range(4):
            if r != col:
                f = rows[r][col]
                rows[r] = [v - f * w for v, w in zip(rows[r], rows[col])]
    return [f32(rows[r][4 + c]) for r in range(4) for c in range(4)]

a = build(1, 2, 3, 30, 45, 60, 1, 2, 3)
b = build(0, 0, 0, 0, 0, 90, 2, 1, 1)
show(array(a))
show(array(b))
show(array(multiply(a, b)))
v = [f32(f32(f32(f32(1 * a[c]) + f32(1 * a[4 + c])) + f32(1 * a[8 + c])) + a[12 + c]) for c in range(3)]
show(array(v))
show(array(inverse(b)))
show(array(multiply(b, a)))  # the stack's top after pushing a, then b
show(0)  # matrix_stack_is_empty

# Secure map file: 80 lower-case hex digits, then Base64 of the JSON text and its NUL.
def secure_map(path):
    try:
        raw = open(path, 'rb').read()
    except OSError as e:
        return None, 'secure file unreadable: %s' % e
    header, body = raw[:80], raw[80:]
    if len(header) != 80 or any(c not in b'0123456789abcdef' for c in header):
        return None, 'secure header malformed: %r' % header
    try:
        decoded = base64.b64decode(body, validate=True)
    except ValueError as e:
        return None, 'secure body is not Base64: %s' % e
    if not decoded.endswith(b'\0'):
        return None, 'secure text lacks its NUL'
    return json.loads(decoded[:-1].decode()), None

# ds_map_secure_load opens the save-area path through the file streams, which look in the bundle
# first: a path outside it resolves to nothing there, and the miss is logged.
out.append('Unable to open file  (%s)' % os.strerror(errno.ENOENT))
saved, problem = secure_map(sys.argv[1]) if len(sys.argv) > 1 else (None, 'no secure file named')
expected = dict(entries, list=lst)
if problem or saved != expected:
    out.append(problem or 'secure map differs: %r' % saved)
else:
    show(len(saved))
    for key in ('alpha', 'beta', 'gamma'):
        show(saved[key])
    show(len(saved['list']))
    show(saved['list'][1])
    show(saved['list'][4])

print('\n'.join(out))
