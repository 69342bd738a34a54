#!/usr/bin/env python3
"""Helpers of the input games: raw input frame files, recordings and screenshot pixels.

  raw FILE             writes a raw frame file: frame 0 empty, frame 1 key 65 pressed and held,
                       device 0's button 1 held at (100, 120), frame 2 key 65 held, button 1 up
  inflate FILE         prints a recording's header (version, frame count, flags) and its size
  recording FILE F...  writes a recording of device 0 (flags 1): each frame F is "x,y,held", the
                       window position and whether button 1 is held
  pixel FILE X Y       prints the RGBA of a pixel of an 8-bit RGBA PNG
"""
import struct
import sys
import zlib

FRAME = 5146


def raw_frame(pressed=(), held=(), mouse_held=(), pointer=(0, 0)):
    b = bytearray(FRAME)
    for k in held:
        b[4112 + k] = 1
    for k in pressed:
        b[4624 + k] = 1
    for device, button in mouse_held:
        b[4960 + device * 5 + button - 1] = 1
    struct.pack_into('<ii', b, 5138, *pointer)
    return bytes(b)


def write_raw(path):
    frames = [raw_frame(),
              raw_frame(pressed=[65], held=[65], mouse_held=[(0, 1)], pointer=(100, 120)),
              raw_frame(held=[65], pointer=(100, 120))]
    with open(path, 'wb') as f:
        f.write(b''.join(frames))


def inflate(path):
    data = zlib.decompress(open(path, 'rb').read())
    version, = struct.unpack_from('<i', data, 0)
    frames, flags = struct.unpack_from('<ii', data, 80)
    print(version, frames, flags, len(data))


def write_recording(path, frames):
    out = struct.pack('<iII', 20833, 0, 0) + bytes(64) + struct.pack('<iii', 0, len(frames), 1) + b'\0'
    was = 0
    for frame in frames:
        x, y, held = (int(v) for v in frame.split(','))
        flags = [held, int(was and not held), int(held and not was)] + [0] * 12
        out += struct.pack('<4i', x, y, 1 if held or was else 0, 1 if held else 0)
        out += struct.pack('<15i', *flags) + struct.pack('<2i', 0, 0)
        was = held
    with open(path, 'wb') as f:
        f.write(zlib.compress(out))


def pixel(path, x, y):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack_from('>I4s', data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack_from('>IIBB', body)
            assert depth == 8 and colour == 6
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    previous = bytearray(stride)
    rows = []
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    print(*rows[y][x * 4:x * 4 + 4])


if __name__ == '__main__':
    if sys.argv[1] == 'raw':
        write_raw(sys.argv[2])
    elif sys.argv[1] == 'inflate':
        inflate(sys.argv[2])
    elif sys.argv[1] == 'recording':
        write_recording(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == 'pixel':
        pixel(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
