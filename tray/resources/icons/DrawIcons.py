#!/usr/bin/env python3
"""Draws the tray application's icons and writes them as .ico files next to this script.

Each picture is described in a unit square and rendered at every size its icon group holds, with 4 x 4
samples a pixel, into 32-bit images with an alpha channel. Only the standard library is used, and the output
is the same on every run, so the .ico files kept in the tree are what this script makes; run it again after
changing a picture:

    python3 tray/resources/icons/DrawIcons.py [--preview FILE.png]

--preview also writes a sheet of every icon at every size (scaled up four times), as the README shows it.
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per pixel and axis


def rgba(hex_colour, alpha=255):
    value = int(hex_colour.lstrip("#"), 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


# --- Shapes: each answers whether a point (x, y) of the unit square lies inside.

def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def stroke(points, width):
    """A polyline of the given width with round ends."""
    half = width / 2

    def near(x, y, a, b):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half

    return lambda x, y: any(near(x, y, points[i], points[i + 1]) for i in range(len(points) - 1))


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


# --- Pictures: lists of (shape, colour), painted in order.

def chip(body, pins, mark):
    """A square chip with four pins a side, in the upper left, leaving room for a badge."""
    layers = [(rect(0.20, 0.20, 0.68, 0.68, 0.05), body)]
    pin_shapes = []
    for i in range(4):
        offset = 0.25 + i * 0.115
        pin_shapes += [rect(offset, 0.08, offset + 0.06, 0.20), rect(offset, 0.68, offset + 0.06, 0.80),
                       rect(0.08, offset, 0.20, offset + 0.06), rect(0.68, offset, 0.80, offset + 0.06)]
    layers.insert(0, (union(*pin_shapes), pins))
    layers.append((circle(0.29, 0.29, 0.035), mark))
    return layers


def live_chip():
    return chip(rgba("#2B3A4C"), rgba("#B9C2CC"), rgba("#8FA3B8"))


def badge_ring():
    return (circle(0.70, 0.70, 0.30), rgba("#FFFFFF"))


def network_card():
    fingers = union(*[rect(0.30 + i * 0.09, 0.72, 0.36 + i * 0.09, 0.84) for i in range(6)])
    return [
        (rect(0.04, 0.14, 0.14, 0.86, 0.02), rgba("#A7B0B8")),      # the bracket
        (rect(0.14, 0.20, 0.96, 0.74, 0.04), rgba("#1E7B3E")),      # the board
        (fingers, rgba("#E2B33C")),                                 # contact fingers
        (rect(0.16, 0.28, 0.40, 0.52, 0.02), rgba("#C9D1D8")),      # the cable socket
        (rect(0.20, 0.34, 0.36, 0.50), rgba("#1B1F24")),
        (rect(0.26, 0.46, 0.30, 0.52), rgba("#C9D1D8")),
        (rect(0.52, 0.30, 0.80, 0.58, 0.03), rgba("#22272E")),      # the controller chip
        (circle(0.57, 0.35, 0.025), rgba("#6D7782")),
        (rect(0.84, 0.28, 0.90, 0.34), rgba("#E9E04A")),            # link and activity lights
        (rect(0.84, 0.40, 0.90, 0.46), rgba("#5EDB6B")),
    ]


def cloning():
    check = stroke([(0.55, 0.71), (0.66, 0.82), (0.86, 0.58)], 0.09)
    return live_chip() + [badge_ring(), (circle(0.70, 0.70, 0.26), rgba("#2E9E47")), (check, rgba("#FFFFFF"))]


def disabled():
    return chip(rgba("#8C9197"), rgba("#C8CCD0"), rgba("#B1B5BA"))


def not_installed():
    return live_chip() + [badge_ring(), (circle(0.70, 0.70, 0.26), rgba("#D32F2F")),
                          (rect(0.55, 0.65, 0.85, 0.75, 0.02), rgba("#FFFFFF"))]


def not_running():
    outline = polygon([(0.70, 0.36), (1.00, 0.97), (0.40, 0.97)])
    triangle = polygon([(0.70, 0.45), (0.94, 0.93), (0.46, 0.93)])
    mark = union(rect(0.675, 0.58, 0.725, 0.80, 0.02), circle(0.70, 0.865, 0.032))
    return live_chip() + [(outline, rgba("#5A4A00")), (triangle, rgba("#F5C518")), (mark, rgba("#202020"))]


def waiting():
    glass = union(polygon([(0.24, 0.16), (0.76, 0.16), (0.50, 0.50)]),
                  polygon([(0.50, 0.50), (0.76, 0.84), (0.24, 0.84)]))
    sand = union(polygon([(0.36, 0.30), (0.64, 0.30), (0.50, 0.47)]),
                 polygon([(0.50, 0.58), (0.70, 0.81), (0.30, 0.81)]),
                 rect(0.485, 0.45, 0.515, 0.62))
    frame = union(rect(0.14, 0.06, 0.86, 0.16, 0.03), rect(0.14, 0.84, 0.86, 0.94, 0.03))
    return [(glass, rgba("#D8E8F2")), (sand, rgba("#D99A22")), (stroke([(0.24, 0.16), (0.50, 0.50), (0.76, 0.84)], 0.035), rgba("#7C8A96")),
            (stroke([(0.76, 0.16), (0.50, 0.50), (0.24, 0.84)], 0.035), rgba("#7C8A96")), (frame, rgba("#6B4A2B"))]


ICONS = [
    # file, picture, sizes in the order of the group
    ("frame.ico", network_card, [32, 24, 16]),
    ("cloning.ico", cloning, [16, 24, 32, 48]),
    ("disabled.ico", disabled, [16, 24, 32, 48]),
    ("waiting.ico", waiting, [16, 24, 32, 48]),
    ("not-installed.ico", not_installed, [16, 24, 32, 48]),
    ("not-running.ico", not_running, [16, 24, 32, 48]),
]


def render(layers, size):
    """Rows of (r, g, b, a) pixels, top row first, straight (not premultiplied) alpha."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0  # premultiplied sums
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    sr = sg = sb = sa = 0.0
                    for shape, (cr, cg, cb, ca) in layers:
                        if shape(x, y):
                            alpha = ca / 255
                            sr = cr * alpha + sr * (1 - alpha)
                            sg = cg * alpha + sg * (1 - alpha)
                            sb = cb * alpha + sb * (1 - alpha)
                            sa = alpha + sa * (1 - alpha)
                    r, g, b, a = r + sr, g + sg, b + sb, a + sa
            n = SAMPLES * SAMPLES
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


def ico_image(rows):
    """BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask (1 where transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico_file(images):
    """images: [(size, bytes)] in group order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a)."""
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def preview(rendered, scale=4, gap=8):
    """A sheet: one row per icon, its sizes side by side, on a light grey ground."""
    cell = 48 * scale + gap
    width = gap + 4 * cell
    height = gap + len(rendered) * cell
    sheet = [[(236, 238, 240, 255)] * width for _ in range(height)]
    for row_index, sizes in enumerate(rendered):
        x0 = gap
        for size, rows in sorted(sizes.items()):
            y0 = gap + row_index * cell + (48 - size) * scale // 2
            for y in range(size * scale):
                for x in range(size * scale):
                    r, g, b, a = rows[y // scale][x // scale]
                    br, bg, bb, _ = sheet[y0 + y][x0 + x]
                    sheet[y0 + y][x0 + x] = (round(r * a / 255 + br * (255 - a) / 255),
                                             round(g * a / 255 + bg * (255 - a) / 255),
                                             round(b * a / 255 + bb * (255 - a) / 255), 255)
            x0 += cell
    return png(width, height, sheet)


def main(argv):
    folder = os.path.dirname(os.path.abspath(__file__))
    preview_file = None
    if len(argv) == 3 and argv[1] == "--preview":
        preview_file = argv[2]
    elif len(argv) != 1:
        sys.exit(__doc__)
    rendered = []
    for name, picture, sizes in ICONS:
        layers = picture()
        images = {size: render(layers, size) for size in sizes}
        rendered.append(images)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(ico_file([(size, ico_image(images[size])) for size in sizes]))
    if preview_file:
        with open(preview_file, "wb") as out:
            out.write(preview(rendered))


if __name__ == "__main__":
    main(sys.argv)
