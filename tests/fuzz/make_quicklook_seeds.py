#!/usr/bin/env python3
"""Writes the hostile images of the quicklook seed corpus: a progressive
JPEG with thousands of empty scans (a decoder goes over the whole image once
per scan), progressive JPEGs of many AC refinement scans (Huffman- and
arithmetic-coded: each visits its whole band in every block), a JPEG of two
frame headers and one whose scans follow a segment too short to be one, a
16-bit PNG, a PNG whose compressed text chunks inflate to far more than the
file holds, and an XBM and a run-length BMP that declare a 5700x5700 image
in a few bytes. The shapes are those of tests/support/HostileImages.h, cut
to libFuzzer's 64 KiB input limit. Each seed's first byte makes the fuzz
target write the rest as the data fork of a file named "blob". Run from the
repository root."""
import struct
import zlib
from pathlib import Path

BLOB = b"\x03"


def progressive_jpeg(width, height, empty_scans):
    out = bytearray(b"\xFF\xD8")
    out += b"\xFF\xDB" + struct.pack(">H", 67) + b"\x00" + bytes([1]) * 64
    out += b"\xFF\xC2" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    out += b"\xFF\xC4" + struct.pack(">H", 20) + b"\x00\x01" + bytes(15) + b"\x00"
    scan = b"\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00"
    out += scan
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out += bytes((blocks + 7) // 8)
    out += scan * empty_scans
    out += b"\xFF\xD9"
    return bytes(out)


def progressive_header(width, height, components, frame=0xC2):
    out = bytearray(b"\xFF\xD8")
    out += b"\xFF\xDB" + struct.pack(">H", 67) + b"\x00" + bytes([1]) * 64
    out += bytes([0xFF, frame]) + struct.pack(">HBHHB", 8 + 3 * components, 8, height, width,
                                              components)
    for c in range(1, components + 1):
        out += bytes([c, 0x11, 0])
    if frame == 0xC2:
        for table_class in (0x00, 0x10):
            out += b"\xFF\xC4" + struct.pack(">H", 20) + bytes([table_class, 1]) + bytes(15) + b"\x00"
    return out


def scan_header(ss, se, ah_al):
    return b"\xFF\xDA\x00\x08\x01\x01\x00" + bytes([ss, se, ah_al])


def refinement_scans_jpeg(width, height, refinements, arithmetic):
    out = progressive_header(width, height, 1, 0xCA if arithmetic else 0xC2)
    out += scan_header(0, 0, 0x01) + scan_header(1, 63, 0x10) * refinements + b"\xFF\xD9"
    return bytes(out)


def two_frame_jpeg(scans):
    out = progressive_header(16384, 16384, 4) + scan_header(0, 0, 0) * scans
    out += b"\xFF\xC2" + struct.pack(">HBHHB", 11, 8, 8, 8, 1) + b"\x01\x11\x00"
    return bytes(out + scan_header(0, 0, 0) + b"\xFF\xD9")


def short_segment_jpeg(width, height, empty_scans):
    return b"\xFF\xD8\xFF\xE5\x00\x00" + progressive_jpeg(width, height, empty_scans)[2:]


def sixteen_bit_png(width, height):
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0))
    raw = bytes(height * (1 + 2 * width))
    return out + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b"")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_text_chunks(chunks, inflated):
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    text = png_chunk(b"zTXt", b"Comment\x00\x00" + zlib.compress(b"x" * inflated, 9))
    out += text * chunks
    out += png_chunk(b"IDAT", zlib.compress(b"\x00\x00", 9)) + png_chunk(b"IEND", b"")
    return out


def png_with_cut_chunk(kind, declared, present):
    # The last chunk declares `declared` bytes, the file ends after `present`.
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    return out + struct.pack(">I", declared) + kind + b"x" * present


def empty_xbm(width, height):
    return (b"#define a_width %d\n#define a_height %d\nstatic char a_bits[] = {\n0x00 };\n"
            % (width, height))


def rle_bmp(width, height):
    pixels = b"\x00\x01"  # end of bitmap
    palette = b"\x00\x00\x00\x00\xFF\xFF\xFF\x00"
    offset = 14 + 40 + len(palette)
    return (b"BM" + struct.pack("<IIII", offset + len(pixels), 0, offset, 40)
            + struct.pack("<iiHHIIiiII", width, height, 1, 8, 1, len(pixels), 2835, 2835, 2, 0)
            + palette + pixels)


def main():
    folder = Path("tests/fuzz/corpus/fuzz_quicklook")
    folder.mkdir(parents=True, exist_ok=True)
    seeds = {
        "jpeg-5000-empty-scans": progressive_jpeg(256, 256, 5000),
        "png-zTXt-12x4MiB": png_with_text_chunks(12, 4 << 20),
        "png-zTXt-header-cut-declaring-2GiB": png_with_cut_chunk(b"zTXt", 0x7FFFFFFF, 2),
        "xbm-5700x5700": empty_xbm(5700, 5700),
        "bmp-rle8-5700x5700": rle_bmp(5700, 5700),
        "jpeg-256-refinement-scans": refinement_scans_jpeg(8192, 8192, 256, False),
        "jpeg-256-arithmetic-refinement-scans": refinement_scans_jpeg(8192, 8192, 256, True),
        "jpeg-two-frames": two_frame_jpeg(16),
        "jpeg-short-segment-5000-scans": short_segment_jpeg(256, 256, 5000),
        "png-16bit-4095x4095": sixteen_bit_png(4095, 4095),
    }
    for name, data in seeds.items():
        data = BLOB + data
        assert len(data) <= 65536, name
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
