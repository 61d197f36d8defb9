#!/usr/bin/env python3
"""Writes SOURCE as one gzip member made by Python's gzip module to TARGET,
with one field made wrong as KIND says:

  good        nothing wrong
  header-crc  the header-CRC flag set, followed by a CRC the header does not have
  length      the trailer's length (ISIZE) one more than the content's
  crc         the trailer's CRC of the content with its bits flipped
  broken      the content deflated and flushed, then a block of the reserved
              type, which no reader takes, and nothing after it

Usage: gzip_member.py KIND SOURCE TARGET
"""

import gzip
import struct
import sys
import zlib


def member(kind, data):
    out = bytearray(gzip.compress(data, mtime=0))
    if kind == "broken":
        deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = deflate.compress(data) + deflate.flush(zlib.Z_SYNC_FLUSH)
        return bytes(out[:10]) + body + b"\xff" * 16
    if out[3] != 0:
        raise SystemExit("expected a header without optional fields")
    if kind == "header-crc":
        out[3] |= 0x02
        right = zlib.crc32(bytes(out[:10])) & 0xFFFF
        out[10:10] = struct.pack("<H", right ^ 0xFFFF)
    elif kind == "length":
        size = struct.unpack("<I", out[-4:])[0]
        out[-4:] = struct.pack("<I", (size + 1) & 0xFFFFFFFF)
    elif kind == "crc":
        crc = struct.unpack("<I", out[-8:-4])[0]
        out[-8:-4] = struct.pack("<I", crc ^ 0xFFFFFFFF)
    elif kind != "good":
        raise SystemExit("unknown kind: " + kind)
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    kind, source, target = sys.argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(member(kind, data))


if __name__ == "__main__":
    main()
