#!/usr/bin/env python3
"""Draws the Ferrolink icon (512x512 RGBA PNG): a rounded green tile with a
white paper plane crossing a rising arc. Usage: make_icon.py OUT.png"""
import math
import struct
import sys
import zlib

N = 512


def smooth(d):
    """Coverage of a pixel whose centre is d pixels inside an edge."""
    return max(0.0, min(1.0, d + 0.5))


def rounded_rect_sd(x, y, inset, radius):
    # Signed distance (positive inside) to a rounded square.
    cx = cy = N / 2
    half = N / 2 - inset
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0)
    return radius - outside


def tri_sd(x, y, a, b, c):
    # Signed distance to the nearest edge line, positive inside.
    area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    sign = 1 if area < 0 else -1

    def edge(p, q):
        ex, ey = q[0] - p[0], q[1] - p[1]
        return sign * ((x - p[0]) * ey - (y - p[1]) * ex) / math.hypot(ex, ey)
    return min(edge(a, b), edge(b, c), edge(c, a))


def plane(x, y):
    # Two triangles sharing the nose: the wing and the darker fold.
    nose, tail_top, tail_bot, fold = (400, 130), (112, 250), (250, 395), (228, 285)
    wing = smooth(tri_sd(x, y, nose, tail_top, fold))
    body = smooth(tri_sd(x, y, nose, fold, tail_bot))
    return wing, body


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    tile = smooth(rounded_rect_sd(px, py, 16, 112))
    if tile <= 0:
        return (0, 0, 0, 0)
    t = (px + py) / (2 * N)
    r = int(34 + (16 - 34) * t)
    g = int(170 + (120 - 170) * t)
    b = int(120 + (110 - 120) * t)
    # Rising arc under the plane: a ring segment.
    ring = abs(math.hypot(px - 150, py - 520) - 250)
    arc = smooth(10 - ring) * max(0.0, min(1.0, (300 - px) / 60))
    r, g, b = [int(v + (255 - v) * arc * 0.55) for v in (r, g, b)]
    wing, body = plane(px, py)
    for cov, col in ((wing, (255, 255, 255)), (body, (222, 240, 232))):
        r = int(r + (col[0] - r) * cov)
        g = int(g + (col[1] - g) * cov)
        b = int(b + (col[2] - b) * cov)
    return (r, g, b, int(255 * tile))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "icon.png"
    rows = bytearray()
    for y in range(N):
        rows.append(0)
        for x in range(N):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
