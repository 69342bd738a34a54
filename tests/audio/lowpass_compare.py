#!/usr/bin/env python3
"""Compares two runs written by SDL's disk driver (32-bit float frames): the dry run passed through
the audio cookbook's second-order low-pass must match the wet run, once both are aligned on their
first audible sample. Prints the onsets, the compared length and the largest difference."""
import math
import struct
import sys


def frames(path, channels):
    data = open(path, 'rb').read()
    count = len(data) // 4
    values = struct.unpack('<%df' % count, data[:count * 4])
    return [values[i] for i in range(0, count - count % channels, channels)]  # the first channel


def onset(samples, floor=1e-5):
    for i, v in enumerate(samples):
        if abs(v) > floor:
            return i
    return -1


def lowpass(samples, rate, cutoff, q):
    w0 = 2 * math.pi * cutoff / rate
    alpha = math.sin(w0) / (2 * q)
    cos = math.cos(w0)
    b0, b1, b2 = (1 - cos) / 2, 1 - cos, (1 - cos) / 2
    a0, a1, a2 = 1 + alpha, -2 * cos, 1 - alpha
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for x in samples:
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def main():
    dry_path, wet_path, rate, cutoff, q, channels, length = sys.argv[1:8]
    dry, wet = frames(dry_path, int(channels)), frames(wet_path, int(channels))
    d, w = onset(dry), onset(wet)
    if d < 0 or w < 0:
        print('onsets %d %d compared 0 max_diff inf' % (d, w))
        return
    n = min(int(length), len(dry) - d, len(wet) - w)
    # The filter runs from the dry run's onset, where the wet run's filter first saw sound.
    reference = lowpass(dry[d:d + n], float(rate), float(cutoff), float(q))
    diff = max((abs(a - b) for a, b in zip(reference, wet[w:w + n])), default=math.inf)
    peak = max((abs(v) for v in wet[w:w + n]), default=0.0)
    print('onsets %d %d compared %d max_diff %.9g peak %.6g' % (d, w, n, diff, peak))


if __name__ == '__main__':
    main()
