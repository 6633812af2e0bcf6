#!/usr/bin/env python3
"""Draws the application icon at the bundle sizes (PNG, ICO, ICNS) and the raw 32x32 RGBA
window icon. Run once when the artwork changes; the outputs are committed."""
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "config" / "icons"


def pixels(size):
    # A rounded square in the accent colour with a lighter "Y".
    rows = []
    radius = size * 0.22
    for y in range(size):
        row = bytearray()
        for x in range(size):
            cx = min(x + 0.5, size - x - 0.5)
            cy = min(y + 0.5, size - y - 0.5)
            inside = True
            if cx < radius and cy < radius:
                inside = (radius - cx) ** 2 + (radius - cy) ** 2 <= radius ** 2
            if not inside:
                row += bytes((0, 0, 0, 0))
                continue
            u, v = (x + 0.5) / size, (y + 0.5) / size
            stroke = 0.07
            arm = v < 0.52 and (abs((u - 0.5) - (0.52 - v) * 0.55) < stroke or abs((u - 0.5) + (0.52 - v) * 0.55) < stroke) and v > 0.22
            stem = 0.5 <= v < 0.8 and abs(u - 0.5) < stroke
            if arm or stem:
                row += bytes((240, 244, 255, 255))
            else:
                row += bytes((56, 92, 230, 255))
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + r for r in pixels(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "32x32.png").write_bytes(png(32))
    (OUT / "128x128.png").write_bytes(png(128))
    big = png(256)
    (OUT / "128x128@2x.png").write_bytes(big)
    (OUT / "32x32.rgba").write_bytes(b"".join(pixels(32)))
    ico_image = png(32)
    (OUT / "icon.ico").write_bytes(struct.pack("<HHH", 0, 1, 1)
                                   + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(ico_image), 22) + ico_image)
    entry = b"ic08" + struct.pack(">I", len(big) + 8) + big
    (OUT / "icon.icns").write_bytes(b"icns" + struct.pack(">I", len(entry) + 8) + entry)


if __name__ == "__main__":
    main()
