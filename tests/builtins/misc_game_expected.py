#!/usr/bin/env python3
"""The lines the misc-and-platform game prints, computed with Python's hashlib and base64: the
digests of texts as UTF-8 and in their 16-bit form (UTF-16LE for characters of the basic plane),
Base64 both ways, and the fixed answers of the game speed, GIF ids and stubs. One line per
show_debug_message, in the game's order."""
import base64
import hashlib

TEXTS = ['', 'abc', 'The quick brown fox jumps over the lazy dog', 'h\u00e9llo \u20ac']

lines = []
for t in TEXTS:
    raw = t.encode('utf-8')
    wide = t.encode('utf-16-le')
    lines += [hashlib.md5(raw).hexdigest(), hashlib.sha1(raw).hexdigest(),
              hashlib.md5(wide).hexdigest(), hashlib.sha1(wide).hexdigest()]
for t in ['Kelvane runner', 'a', 'ab', 'h\u00e9llo']:
    encoded = base64.b64encode(t.encode('utf-8')).decode()
    lines += [encoded, base64.b64decode(encoded).decode('utf-8')]
lines += ['%.2f' % (1000000 / 30), '30', '-1', '0', '1', '0', '0', '0', '-1']
print('\n'.join(lines))
