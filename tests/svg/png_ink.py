#!/usr/bin/env python3
"""png_ink.py [-dark] [-runs GAP] FILE.png [X0 Y0 X1 Y1 ...]: where a picture
rendered on white is drawn. Prints the bounding box of the pixels that are
not white ("x0 y0 x1 y1", inclusive; "none" for a blank picture), then for
each rectangle given (inclusive pixel bounds) the number of drawn pixels in
it. With -dark only dark pixels count (no channel above 160): lines and text,
not light fills. With -runs, after the bounding box, the box of each run of
drawn columns, left to right, runs being apart by GAP blank columns or more
(the words of a line of texts that stand apart).
Reads 8-bit RGB or RGBA PNG files as rsvg-convert writes them."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            if depth != 8 or color not in (2, 6):
                sys.exit(f"{path}: only 8-bit RGB or RGBA")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        # rows that repeat the row above or one pixel (blank rows) decode at once
        if kind == 0 or (kind == 2 and not any(line)):
            line = line if kind == 0 else bytearray(prev)
            rows.append(line)
            prev = line
            continue
        if kind == 1 and not any(line[channels:]):
            line = bytearray(line[:channels] * width)
            rows.append(line)
            prev = line
            continue
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def stride_of(width, channels):
    return width * channels


def main():
    args = sys.argv[1:]
    dark = args[0] == "-dark"
    if dark:
        args = args[1:]
    gap = 0
    if args[0] == "-runs":
        gap = int(args[1])
        args = args[2:]
    width, height, channels, rows = read_png(args[0])
    ink = []
    white = bytes([255] * stride_of(width, channels))
    for y, line in enumerate(rows):
        if line == white:
            continue
        for x in range(width):
            px = line[x * channels:x * channels + 3]
            if channels == 4 and line[x * channels + 3] == 0:
                continue
            if (max(px) <= 160) if dark else (min(px) < 250):
                ink.append((x, y))
    if ink:
        xs = [p[0] for p in ink]
        ys = [p[1] for p in ink]
        print(min(xs), min(ys), max(xs), max(ys))
    else:
        print("none")
    if gap:
        runs = []
        for x, y in sorted(ink):
            if runs and x - runs[-1][2] <= gap:
                r = runs[-1]
                r[1], r[2], r[3] = min(r[1], y), x, max(r[3], y)
            else:
                runs.append([x, y, x, y])
        for r in runs:
            print(*r)
    bounds = [int(float(v)) for v in args[1:]]
    for i in range(0, len(bounds) - 3, 4):
        x0, y0, x1, y1 = bounds[i:i + 4]
        print(sum(1 for x, y in ink if x0 <= x <= x1 and y0 <= y <= y1))


main()
