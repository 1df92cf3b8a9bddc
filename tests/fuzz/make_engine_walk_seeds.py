#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_engine_walk: one byte choosing the file's
name (0 clipping, 1 location, 2 text, 3 no extension), two bytes the data
fork's length, the data fork, then the companion. Run from the repository
root."""
import struct
from pathlib import Path

OUT = Path("tests/fuzz/corpus/fuzz_engine_walk")


def companion(entries):
    """AppleDouble version 2: (id, bytes) entries packed after the table."""
    head = struct.pack(">II", 0x00051607, 0x00020000) + b"Mac OS X        "
    head += struct.pack(">H", len(entries))
    offset = 26 + 12 * len(entries)
    body = b""
    for entry_id, data in entries:
        head += struct.pack(">III", entry_id, offset, len(data))
        offset += len(data)
        body += data
    return head + body


def fork(code, data):
    """A resource fork with one resource of ID 256 and no name."""
    item = struct.pack(">I", len(data)) + data
    type_list = struct.pack(">H", 0) + code + struct.pack(">HH", 0, 10)
    refs = struct.pack(">hHB", 256, 0xFFFF, 0) + bytes(3) + bytes(4)
    fork_map = bytearray(28)
    fork_map[24:28] = struct.pack(">HH", 28, 28 + len(type_list) + len(refs))
    fork_map += type_list + refs
    header = struct.pack(">IIII", 256, 256 + len(item), len(item), len(fork_map))
    return header + bytes(240) + item + bytes(fork_map)


def finder_info(kind, creator, flags=0):
    return kind + creator + struct.pack(">H", flags) + bytes(22)


def seed(name, kind, data, companion_bytes=b""):
    (OUT / name).write_bytes(bytes([kind]) + struct.pack(">H", len(data)) + data + companion_bytes)


def plist(body):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">' + body +
            b"</plist>\n")


OUT.mkdir(parents=True, exist_ok=True)
clip = plist(b"<dict><key>OSType-Data</key><dict><key>TEXT</key>"
             b"<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>")
seed("clipping-data-only", 0, clip)
seed("location-with-finder-info", 1,
     plist(b"<dict><key>URL</key><string>http://example.com/</string></dict>"),
     companion([(9, finder_info(b"ilht", b"MSIE"))]))
seed("clipping-fork-only", 0, b"",
     companion([(9, finder_info(b"clpt", b"MACS")), (2, fork(b"TEXT", b"Hello"))]))
seed("location-fork-only", 1, b"",
     companion([(9, finder_info(b"ilht", b"MACS")), (2, fork(b"url ", b"http://example.com/"))]))
overlapping = bytearray(companion([(2, b"x" * 16), (3, b"y" * 16)]))
overlapping[38 + 4:38 + 8] = struct.pack(">I", 60)
seed("text-overlapping-entries", 2, b"plain text\n", bytes(overlapping))
seed("typed-without-extension", 3, b"%PDF-1.4\n",
     Path("tests/fuzz/corpus/fuzz_appledouble/mac-with-attrs").read_bytes())

# Companions the program does not wholly own: as many entries as a
# companion holds (a repair would add a 33rd), one short of that, and a
# Finder-info entry with an "ATTR" block and bytes after it.
many = [(10 + i, b"entry %d" % i) for i in range(32)]
location = plist(b"<dict><key>URL</key><string>http://example.com/</string></dict>")
seed("location-32-entries", 1, location, companion(many))
seed("location-31-entries", 1, location, companion(many[:31]))
seed("clipping-32-entries", 0, clip, companion(many))
seed("location-finder-info-with-tail", 1, location,
     companion([(9, finder_info(b"ilht", b"MACS") + bytes(2) + b"ATTR" + bytes(4) +
                 struct.pack(">III", 38 + 34 + 36, 38 + 34 + 36, 0) + bytes(14) +
                 b"\x00\x00" + b"not the program's bytes" + bytes(2048) + b"end")]))
