#!/usr/bin/env python3
"""Writes the hostile binary property lists of the seed corpus: lists that
share objects so that a walk which does not count shared objects at every
place nests or spreads without bound. Run from the repository root."""
import struct
from pathlib import Path


def bplist(objects, ref_size, offset_size):
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    table = len(out)
    for offset in offsets:
        out += offset.to_bytes(offset_size, "big")
    out += bytes(6) + bytes([offset_size, ref_size])
    out += struct.pack(">QQQ", len(objects), 0, table)
    return bytes(out)


def shared_chain(levels, step):
    """A chain of arrays under a root that holds every step-th link."""
    root = bytes([0xAF, 0x13]) + (levels // step).to_bytes(8, "big")
    root += b"".join((1 + k).to_bytes(2, "big") for k in range(step, levels + 1, step))
    links = [bytes([0xA1]) + k.to_bytes(2, "big") for k in range(1, levels + 1)]
    return bplist([root, b"\x09"] + links, 2, 2)


def doubling(levels):
    """Arrays each holding the next one twice."""
    arrays = [bytes([0xA2, i + 1, i + 1]) for i in range(levels)]
    return bplist(arrays + [b"\x09"], 1, 1)


corpus = Path("tests/fuzz/corpus/fuzz_plist_binary")
(corpus / "shared-chain-deep.bplist").write_bytes(shared_chain(12000, 500))
(corpus / "shared-chain-over-limit.bplist").write_bytes(shared_chain(1000, 500))
(corpus / "doubling-60.bplist").write_bytes(doubling(60))
