#!/usr/bin/env python3
"""Writes the hostile property lists of the seed corpus: lists that share
objects so that a walk which does not count shared objects at every place
nests or spreads without bound, lists that refer to one large object many
times (under many references, many object indices of one offset, or many
dictionary entries naming one key) so that a walk which copies or hashes it
at every place needs far more memory or time than the list's size, objects
that overlap in the file, and XML whose entity expands to far more text than
the file holds. The shapes are those of tests/support/HostilePlists.h, cut
to libFuzzer's 64 KiB input limit and to a few milliseconds a run. Run from the repository root."""
import struct
from pathlib import Path


def bplist(objects, ref_size, offset_size, aliases=None):
    """`aliases` maps an object index to the index whose offset it takes."""
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    for index, target in (aliases or {}).items():
        offsets[index] = offsets[target]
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


def dictionary(keys, values, ref):
    return marker(0xD0, len(keys)) + b"".join(r.to_bytes(ref, "big") for r in keys + values)


def ascii_string(text):
    return marker(0x50, len(text)) + text


def four_letter_key(k):
    letters = bytearray(b"AAAA")
    for i in range(3, -1, -1):
        letters[i] = ord("A") + k % 26
        k //= 26
    return bytes(letters)


def clipping_codes(count, values, ref):
    """A root dictionary holding, under "OSType-Data", `count` type codes
    whose values are the given object indices: objects 0 to 2 + count."""
    codes = dictionary(list(range(3, 3 + count)), values, ref)
    keys = [ascii_string(four_letter_key(i)) for i in range(count)]
    return [dictionary([1], [2], ref), ascii_string(b"OSType-Data"), codes] + keys


def offset_aliases(count, size):
    """Type codes whose values are `count` object indices of one offset."""
    values = list(range(3 + count, 3 + 2 * count))
    objects = clipping_codes(count, values, 2)
    objects.append(marker(0x40, size) + b"\x5a" * size)
    objects += [b""] * (count - 1)
    aliases = {3 + count + i: 3 + count for i in range(1, count)}
    return bplist(objects, 2, 4, aliases)


def overlapping_objects(count, size):
    """Type codes whose data objects each claim `size` bytes that run on
    over the headers after them and a filler."""
    values = list(range(3 + count, 3 + 2 * count))
    objects = clipping_codes(count, values, 2)
    objects += [marker(0x40, size)] * count
    objects.append(b"\x5a" * size)
    return bplist(objects, 2, 4)


def shared_key(count, size):
    """A root dictionary of `count` entries that all name one key object."""
    root = dictionary([1] * count, [2] * count, 1)
    return bplist([root, ascii_string(b"k" * size), b"\x10\x01"], 1, 4)


def shared_key_dictionaries(count, size):
    """An array of `count` dictionaries whose one entry names one key."""
    key = 3 + count
    array = marker(0xA0, count) + b"".join((3 + i).to_bytes(2, "big") for i in range(count))
    objects = [dictionary([1], [2], 2), ascii_string(b"Entries"), array]
    objects += [dictionary([key], [key + 1], 2)] * count
    objects += [ascii_string(b"k" * size), b"\x10\x01"]
    return bplist(objects, 2, 4)


def entity_repeats(entity_chars, references):
    """An internet location whose URL names an internal entity many times."""
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist [<!ENTITY e "'
            + b"e" * entity_chars + b'">]>\n<plist version="1.0"><dict><key>URL</key><string>'
            + b"&e;" * references + b"</string></dict></plist>\n")


corpus = Path("tests/fuzz/corpus/fuzz_plist_binary")
(corpus / "shared-chain-deep.bplist").write_bytes(shared_chain(12000, 500))
(corpus / "shared-chain-over-limit.bplist").write_bytes(shared_chain(1000, 500))
(corpus / "doubling-60.bplist").write_bytes(doubling(60))
# Each under libFuzzer's 64 KiB input limit, each hundreds of megabytes when
# the object is copied at every place, and more when described so.
(corpus / "shared-data.bplist").write_bytes(shared_object(0x40, 57344, 4000))
(corpus / "shared-string.bplist").write_bytes(shared_object(0x50, 57344, 4000))
(corpus / "shared-dictionary-values.bplist").write_bytes(shared_values(40960, 1800))
(corpus / "offset-aliases.bplist").write_bytes(offset_aliases(100, 1024))
(corpus / "overlapping-objects.bplist").write_bytes(overlapping_objects(50, 1024))
(corpus / "shared-key.bplist").write_bytes(shared_key(2000, 8192))
(corpus / "shared-key-dictionaries.bplist").write_bytes(shared_key_dictionaries(300, 1024))
# The 16 KB version of an entity named 350,000 times in a 1 MiB file.
xml_corpus = Path("tests/fuzz/corpus/fuzz_plist_xml")
(xml_corpus / "entity-repeats.plist").write_bytes(entity_repeats(4000, 4000))


# Markup the stream reader handles at a cost beyond its size (attributes on
# the root, namespace declarations in scope of many elements, attribute
# defaults for an element named many times), spelt in a codec the XML
# declaration names, where '<' is not the byte a check of the bytes looks
# for: UTF-7 ("+ADw-") and EBCDIC (IBM037, '<' is 0x4C). Property lists are
# UTF-8, so each is refused; in UTF-8 each is refused by the markup check.
def xml_markup(shape, count):
    head = b'<?xml version="1.0" encoding="UTF-8"?>\n'
    root = b'<plist version="1.0"'
    items = b""
    if shape == "attribute-defaults":
        head += b"<!DOCTYPE plist [<!ATTLIST true"
        head += b"".join(b' a%d CDATA ""' % i for i in range(count)) + b">]>\n"
    if shape == "attributes":
        root += b"".join(b' a%d=""' % i for i in range(count))
    if shape == "namespaces":
        root += b"".join(b' xmlns:n%d="u"' % i for i in range(count))
    if shape != "attributes":
        items = b"<true/>" * count
    return (head + root + b"><dict><key>URL</key><string>http://example.com/</string>"
            + b"<key>Items</key><array>" + items + b"</array></dict></plist>\n")


def spelt(document, codec):
    declaration = b'<?xml version="1.0" encoding="UTF-8"?>'
    rest = document[len(declaration):]
    if codec == "UTF-7":
        rest = rest.replace(b"+", b"+-").replace(b"<", b"+ADw-").replace(b">", b"+AD4-")
        return b'<?xml version="1.0" encoding="UTF-7"?>' + rest
    return b'<?xml version="1.0" encoding="IBM037"?>' + rest.decode("ascii").encode("cp037")


def utf16_with_mark(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def nested(containers):
    return b"<plist>" + b"<array>" * containers + b"<true/>" + b"</array>" * containers + b"</plist>"


# Each under libFuzzer's 64 KiB input limit.
markup_counts = {"attributes": 3000, "namespaces": 1500, "attribute-defaults": 1500}
for target in ("fuzz_plist_xml", "fuzz_prefs"):
    folder = Path("tests/fuzz/corpus") / target
    for shape, count in markup_counts.items():
        for codec, suffix in (("UTF-7", "utf7"), ("IBM037", "ebcdic")):
            (folder / f"{shape}-{suffix}.plist").write_bytes(spelt(xml_markup(shape, count), codec))
    (folder / "declared-utf16.plist").write_bytes(utf16_with_mark(
        '<?xml version="1.0" encoding="UTF-16"?><plist version="1.0"><dict>'
        '<key>MainWin.width</key><integer>800</integer></dict></plist>'))
    # As deep as both readers read and both writers write, and one deeper.
    (folder / "deepest.plist").write_bytes(nested(512))
    (folder / "one-too-deep.plist").write_bytes(nested(513))
