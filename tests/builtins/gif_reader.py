#!/usr/bin/env python3
"""Reads a GIF file block by block, written from the GIF89a format description, and prints what it
holds, one line per item:
  header <version> <width> <height> <global table size> <background index>
  colour <index> <r> <g> <b>            (global table entries 0, 224 and 255)
  loop <sub-block bytes as hex>         (NETSCAPE2.0 application extension)
  control <packed> <delay> <transparent index>
  image <left> <top> <width> <height> <local table size> <first colour r g b> <pixel count>
        <pixels holding the background index>
  trailer
Exits with status 1 on anything the format does not allow."""
import sys


def fail(message):
    print('error', message)
    sys.exit(1)


def sub_blocks(data, at):
    out = b''
    while True:
        n = data[at]
        at += 1
        if n == 0:
            return out, at
        out += data[at:at + n]
        at += n


def lzw_pixels(min_code, payload):
    """Decodes the LZW stream into its colour indices."""
    clear = 1 << min_code
    end = clear + 1
    size = min_code + 1
    table = [[i] for i in range(clear)] + [[], []]
    bits = int.from_bytes(payload, 'little')
    at, pixels, previous = 0, [], None
    while at + size <= len(payload) * 8:
        code = (bits >> at) & ((1 << size) - 1)
        at += size
        if code == clear:
            table = [[i] for i in range(clear)] + [[], []]
            size = min_code + 1
            previous = None
            continue
        if code == end:
            break
        if code < len(table):
            entry = table[code]
            if previous is not None:
                table.append(previous + entry[:1])
        elif previous is not None and code == len(table):
            entry = previous + previous[:1]
            table.append(entry)
        else:
            fail('bad code')
        pixels += entry
        previous = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return pixels


def main(path):
    data = open(path, 'rb').read()
    if data[:3] != b'GIF':
        fail('signature')
    version = data[:6].decode()
    width = data[6] | data[7] << 8
    height = data[8] | data[9] << 8
    packed = data[10]
    background = data[11]
    at = 13
    table = []
    if packed & 0x80:
        n = 2 << (packed & 7)
        table = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(n)]
        at += 3 * n
    print('header', version, width, height, len(table), background)
    for i in (0, 224, 255):
        if i < len(table):
            print('colour', i, *table[i])
    while at < len(data):
        kind = data[at]
        at += 1
        if kind == 0x21:
            label = data[at]
            at += 1
            if label == 0xFF:
                size = data[at]
                ident = data[at + 1:at + 1 + size]
                at += 1 + size
                body, at = sub_blocks(data, at)
                if ident != b'NETSCAPE2.0':
                    fail('application ' + repr(ident))
                print('loop', body.hex())
            elif label == 0xF9:
                body, at = sub_blocks(data, at)
                if len(body) != 4:
                    fail('control size')
                print('control', body[0], body[1] | body[2] << 8, body[3])
            else:
                _, at = sub_blocks(data, at)
                print('extension', label)
        elif kind == 0x2C:
            left, top, w, h = (data[at + 2 * i] | data[at + 2 * i + 1] << 8 for i in range(4))
            packed = data[at + 8]
            at += 9
            local = []
            if packed & 0x80:
                n = 2 << (packed & 7)
                local = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(n)]
                at += 3 * n
            min_code = data[at]
            payload, at = sub_blocks(data, at + 1)
            first = local[0] if local else (0, 0, 0)
            pixels = lzw_pixels(min_code, payload)
            print('image', left, top, w, h, len(local), *first, len(pixels), pixels.count(background))
        elif kind == 0x3B:
            print('trailer')
            if at != len(data):
                fail('bytes after the trailer')
            return
        else:
            fail('block %#x' % kind)
    fail('no trailer')


main(sys.argv[1])
