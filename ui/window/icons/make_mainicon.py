#!/usr/bin/env python3
"""Draws MAINICON.png, the program's icon: a closed register book (a blue
cover with a spine and a white label with ruled lines) on a transparent
ground, 32 x 32 pixels in the 16 colours of the classic VGA palette, stored
as a 4-bit indexed PNG; and MAINICON.svg, the same pixels as squares of a
scalable picture, for the desktop's menus at any size. Run it from this
folder to redraw both."""

import struct
import zlib

# The 16-colour palette; index 0 (black) is the transparent ground.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
CLEAR, NAVY, GREY, SILVER, BLUE, WHITE, YELLOW = 0, 4, 8, 7, 12, 15, 11

SIZE = 32
px = [[CLEAR] * SIZE for _ in range(SIZE)]


def fill(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = c


fill(7, 3, 27, 28, NAVY)        # cover outline
fill(8, 4, 26, 27, BLUE)        # cover
fill(8, 4, 10, 27, NAVY)        # spine
fill(11, 27, 27, 29, SILVER)    # page edges under the cover
fill(12, 29, 27, 29, GREY)
fill(13, 8, 24, 15, WHITE)      # label
for y in (10, 12, 14):          # ruled lines on the label
    fill(14, y, 23, y, GREY)
fill(15, 19, 22, 20, YELLOW)    # clasp
for y in (6, 25):               # bands across the spine
    fill(8, y, 10, y, SILVER)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(
    b"\x00" + bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2)) for row in px
)
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0))
png += chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
png += chunk(b"tRNS", b"\x00")
png += chunk(b"IDAT", zlib.compress(raw, 9))
png += chunk(b"IEND", b"")

with open("MAINICON.png", "wb") as f:
    f.write(png)

# The scalable rendering: one square per pixel, runs of a colour along a row
# joined into one rectangle; crisp edges keep the pixels' look when scaled.
rects = []
for y, row in enumerate(px):
    x = 0
    while x < SIZE:
        c = row[x]
        run = 1
        while x + run < SIZE and row[x + run] == c:
            run += 1
        if c != CLEAR:
            r, g, b = PALETTE[c]
            rects.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>'
                         % (x, y, run, r, g, b))
        x += run
svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
       'shape-rendering="crispEdges">\n' % (SIZE, SIZE, SIZE, SIZE)
       + "\n".join(rects) + "\n</svg>\n")
with open("MAINICON.svg", "w") as f:
    f.write(svg)
