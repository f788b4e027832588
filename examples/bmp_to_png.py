#!/usr/bin/env python3
"""Converts an uncompressed 24-bit BMP into a PNG, with nothing but the standard
library, so that the README can show the sample before and after the warp.

    python3 examples/bmp_to_png.py INPUT.bmp OUTPUT.png
"""
import struct
import sys
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits != 24:
        raise SystemExit(f"{path}: only 24-bit pictures are converted")
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for r in range(abs(height)):
        row = data[offset + r * stride: offset + r * stride + width * 3]
        rows.append(b"".join(row[i:i + 3][::-1] for i in range(0, len(row), 3)))  # BGR -> RGB
    if height > 0:
        rows.reverse()  # bottom-up storage; PNG rows run top-down
    return abs(width), abs(height), rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    write_png(sys.argv[2], *read_bmp(sys.argv[1]))
