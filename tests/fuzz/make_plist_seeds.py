#!/usr/bin/env python3
"""Writes the hostile binary property lists of the seed corpus: lists that
share objects so that a walk which does not count shared objects at every
place nests or spreads without bound, and lists that refer to one large
object many times so that a walk which copies it at every place needs far
more memory than the list's size. Run from the repository root."""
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


def marker(kind, count):
    """The marker of an object of `count` bytes, characters or entries."""
    if count < 15:
        return bytes([kind | count])
    return bytes([kind | 0x0F, 0x13]) + count.to_bytes(8, "big")


def width(value):
    return 1 if value <= 0xFF else 2 if value <= 0xFFFF else 4


def shared_object(kind, size, count):
    """An array that refers `count` times to one data (0x40) or ASCII string
    (0x50) object of `size` bytes."""
    ref = width(1)
    root = marker(0xA0, count) + (1).to_bytes(ref, "big") * count
    leaf = marker(kind, size) + (b"x" if kind == 0x50 else b"\x5a") * size
    return bplist([root, leaf], ref, width(len(root) + len(leaf) + 8))


def shared_values(size, count):
    """A dictionary whose `count` values under distinct keys are one data
    object of `size` bytes."""
    ref = width(count + 1)
    root = marker(0xD0, count)
    root += b"".join((2 + k).to_bytes(ref, "big") for k in range(count))
    root += (1).to_bytes(ref, "big") * count
    keys = [bytes([0x54]) + b"K%03X" % k for k in range(count)]
    leaf = marker(0x40, size) + b"\x5a" * size
    total = len(root) + len(leaf) + 5 * count + 8
    return bplist([root, leaf] + keys, ref, width(total))


corpus = Path("tests/fuzz/corpus/fuzz_plist_binary")
(corpus / "shared-chain-deep.bplist").write_bytes(shared_chain(12000, 500))
(corpus / "shared-chain-over-limit.bplist").write_bytes(shared_chain(1000, 500))
(corpus / "doubling-60.bplist").write_bytes(doubling(60))
# Each under libFuzzer's 64 KiB input limit, each hundreds of megabytes when
# the object is copied at every place, and more when described so.
(corpus / "shared-data.bplist").write_bytes(shared_object(0x40, 57344, 4000))
(corpus / "shared-string.bplist").write_bytes(shared_object(0x50, 57344, 4000))
(corpus / "shared-dictionary-values.bplist").write_bytes(shared_values(40960, 1800))
