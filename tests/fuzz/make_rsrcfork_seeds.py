#!/usr/bin/env python3
"""Writes the hostile resource forks of the seed corpora: a map whose many
types all name one data item, legal in the format and small on disk, so that
a reader which copies the item for every resource needs far more memory than
the fork's size. Run from the repository root."""
import struct
from pathlib import Path


def letter_code(n):
    code = bytearray(b"AAAA")
    for i in range(3, -1, -1):
        code[i] = ord("A") + n % 26
        n //= 26
    return bytes(code)


def shared_item_fork(type_count, item):
    """`type_count` types, each with one resource of ID 256 at data offset 0."""
    type_list = bytearray(struct.pack(">H", type_count - 1))
    refs = bytearray()
    list_start = 2 + 8 * type_count
    for t in range(type_count):
        type_list += letter_code(t) + struct.pack(">HH", 0, list_start + 12 * t)
        refs += struct.pack(">hHB", 256, 0xFFFF, 0) + bytes(3) + bytes(4)
    fork_map = bytearray(28)
    fork_map[24:28] = struct.pack(">HH", 28, 28 + len(type_list) + len(refs))
    fork_map += type_list + refs
    data = struct.pack(">I", len(item)) + item
    header = struct.pack(">IIII", 256, 256 + len(data), len(data), len(fork_map))
    return header + bytes(240) + data + bytes(fork_map)


# Under libFuzzer's 64 KiB input limit; 32 MiB when the item is copied for
# every type.
fork = shared_item_fork(2000, b"\x5a" * 16384)
Path("tests/fuzz/corpus/fuzz_rsrcfork/shared-item.rsrc").write_bytes(fork)
# The resource fork inside a valid companion (an odd first byte).
Path("tests/fuzz/corpus/fuzz_resources/fork-shared-item").write_bytes(b"\x01" + fork)


def fork_of(types):
    """A fork of (code, [(id, data)]) types, each resource with its own item."""
    type_list = bytearray(struct.pack(">H", len(types) - 1))
    refs = bytearray()
    data = bytearray()
    list_start = 2 + 8 * len(types)
    for code, resources in types:
        type_list += code + struct.pack(">HH", len(resources) - 1, list_start + len(refs))
        for rid, item in resources:
            offset = len(data)
            refs += struct.pack(">hHB", rid, 0xFFFF, 0) + offset.to_bytes(3, "big") + bytes(4)
            data += struct.pack(">I", len(item)) + item
    fork_map = bytearray(28)
    fork_map[24:28] = struct.pack(">HH", 28, 28 + len(type_list) + len(refs))
    fork_map += type_list + refs
    header = struct.pack(">IIII", 256, 256 + len(data), len(data), len(fork_map))
    return header + bytes(240) + bytes(data) + bytes(fork_map)


# 3,000 types of one resource each (naming one item, to stay under 64 KiB): a
# writer that lays out the map once per resource added takes the square of
# that.
many_types = shared_item_fork(3000, b"text")
# Resources of one type that share an ID, each with its own bytes.
same_ids = fork_of([(b"TEXT", [(128, b"first"), (128, b"second"), (128, b"third")]),
                    (b"styl", [(128, b"s%d" % i) for i in range(200)])])
for name, fork in (("many-types", many_types), ("same-ids", same_ids)):
    Path(f"tests/fuzz/corpus/fuzz_rsrcfork/{name}.rsrc").write_bytes(fork)
    Path(f"tests/fuzz/corpus/fuzz_resources/fork-{name}").write_bytes(b"\x01" + fork)
# The Resource Browser's target lists every type of each input: its corpus
# has the 2,000 types of fork-shared-item already, which keeps its runs short.
Path("tests/fuzz/corpus/fuzz_rsrclist/fork-same-ids").write_bytes(same_ids)
