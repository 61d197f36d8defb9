#!/usr/bin/env python3
"""Draws the notifier's bitmap artwork (tray icons, dialog background) into
notifier/resources. Run once after changing a drawing; the outputs are checked in."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "notifier", "resources")


def shield(size, fill, alpha=255):
    """RGBA rows of a shield with a check mark, on a transparent ground."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            u = (x + 0.5) / size * 2 - 1
            v = (y + 0.5) / size
            half = 0.8 if v < 0.55 else 0.8 * math.sqrt(max(0.0, 1 - ((v - 0.55) / 0.42) ** 2))
            inside = 0.06 < v < 0.97 and abs(u) < half
            if not inside:
                row.append((0, 0, 0, 0))
                continue
            # check mark: two strokes
            d1 = abs((u + 0.35) - (v - 0.45)) if -0.4 < u < -0.05 else 9
            d2 = abs((u + 0.05) + (v - 0.75)) if -0.08 < u < 0.45 else 9
            if min(d1, d2) < 0.09:
                row.append((255, 255, 255, alpha))
            else:
                row.append(fill + (alpha,))
        rows.append(row)
    return rows


def ico(path, rows):
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                                                            len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(directory + image)


def png(path, width, height, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


ico(os.path.join(OUT, "icons", "main.ico"), shield(32, (28, 94, 168)))
ico(os.path.join(OUT, "icons", "tray_yes_win.ico"), shield(32, (46, 139, 87)))
ico(os.path.join(OUT, "icons", "tray_transparent.ico"), shield(32, (120, 120, 120), 96))
# A light ground with a faint diagonal sheen.
png(os.path.join(OUT, "images", "otp_background.png"), 64, 64,
    lambda x, y: (247 - (x + y) // 16, 248 - (x + y) // 16, 250 - (x + y) // 32))
