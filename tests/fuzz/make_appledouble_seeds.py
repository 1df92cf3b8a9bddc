#!/usr/bin/env python3
"""Writes seeds of fuzz_appledouble in the shapes a rewrite must handle:
as many entries as a companion holds, a Finder-info entry with an "ATTR"
block and bytes after it, one whose block states more than it holds, and
the 16-byte Finder info of old writers. Run from the repository root."""
import struct
from pathlib import Path

OUT = Path("tests/fuzz/corpus/fuzz_appledouble")


def companion(entries):
    head = struct.pack(">II", 0x00051607, 0x00020000) + b"Mac OS X        "
    head += struct.pack(">H", len(entries))
    offset = 26 + 12 * len(entries)
    body = b""
    for entry_id, data in entries:
        head += struct.pack(">III", entry_id, offset, len(data))
        offset += len(data)
        body += data
    return head + body


def attr_block(entry_offset, stated_extra=0, after=b""):
    """32 Finder-info bytes, padding and an ATTR header with one attribute,
    then `after`; the header states its end `stated_extra` bytes late."""
    info = b"TEXTttxt" + bytes(24) + bytes(2)
    name = b"com.apple.quarantine\x00"
    value = b"0083;5f1c2d3e;;"
    table = struct.pack(">IIHB", 0, len(value), 0, len(name)) + name
    table += bytes(-(len(table)) % 4)
    start = entry_offset + 34 + 36 + len(table)
    table = struct.pack(">IIHB", start, len(value), 0, len(name)) + name + bytes(-(11 + len(name)) % 4)
    header = b"ATTR" + bytes(4) + struct.pack(">III", start + len(value) + stated_extra, start,
                                               len(value)) + bytes(12) + struct.pack(">HH", 0, 1)
    return info + header + table + value + after


OUT.mkdir(parents=True, exist_ok=True)
many = [(10 + i, b"entry %d" % i) for i in range(32)]
(OUT / "32-entries").write_bytes(companion(many))
(OUT / "31-entries-and-finder-info").write_bytes(companion([(9, bytes(32))] + many[:31]))
(OUT / "finder-info-with-tail").write_bytes(
    companion([(9, attr_block(38, 0, b"not owned" + bytes(4096) + b"end"))]))
(OUT / "finder-info-overstated").write_bytes(
    companion([(9, attr_block(38, 1 << 20, b"x" * 64))]))
(OUT / "finder-info-16-bytes").write_bytes(companion([(9, b"TEXTttxt" + bytes(8)), (2, b"fork")]))
