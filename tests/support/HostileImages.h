#pragma once
// Images whose decoding costs far more than their size, made from a
// description: a progressive JPEG with many empty scans (a decoder goes
// over the whole image once per scan), a PNG whose compressed text chunks
// inflate to far more than the file (a decoder inflates and keeps them),
// a PNG whose last chunk declares far more bytes than the file holds, and
// XBM and run-length BMP files that declare a large image in a few bytes,
// JPEGs that a walk of their markers reads otherwise than libjpeg does (a
// second frame header, a segment whose length is too short to be one),
// progressive JPEGs of many refinement scans (each visits every
// coefficient of its band in every block), and a 16-bit PNG.
// tests/fuzz/make_quicklook_seeds.py writes the same shapes.
#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace hostileimages {

inline void put16(QByteArray &out, int v)
{
    out.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, int(v >> 16));
    put16(out, int(v & 0xFFFF));
}

inline void putLe16(QByteArray &out, int v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

inline void putLe32(QByteArray &out, quint32 v)
{
    putLe16(out, int(v & 0xFFFF));
    putLe16(out, int(v >> 16));
}

// A grayscale progressive JPEG of width x height whose one real scan codes
// every DC difference as zero (one bit a block), followed by `emptyScans`
// scans that carry no data at all.
inline QByteArray progressiveJpeg(int width, int height, int emptyScans)
{
    QByteArray out("\xFF\xD8", 2);
    // Quantization table 0: all ones.
    out.append("\xFF\xDB", 2);
    put16(out, 67);
    out.append(char(0)).append(QByteArray(64, char(1)));
    // Progressive frame: 8 bits, one component (id 1, sampling 1x1, table 0).
    out.append("\xFF\xC2", 2);
    put16(out, 11);
    out.append(char(8));
    put16(out, height);
    put16(out, width);
    out.append(char(1)).append(char(1)).append(char(0x11)).append(char(0));
    // DC table 0: one code of one bit, for category 0.
    out.append("\xFF\xC4", 2);
    put16(out, 2 + 1 + 16 + 1);
    out.append(char(0x00)).append(char(1)).append(QByteArray(15, char(0))).append(char(0));
    const QByteArray scanHeader("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    out.append(scanHeader);
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    out.append(QByteArray(qsizetype((blocks + 7) / 8), char(0)));
    for (int i = 0; i < emptyScans; ++i)
        out.append(scanHeader);
    out.append("\xFF\xD9", 2);
    return out;
}

// A progressive JPEG with no scan yet: its quantization table, frame
// header (`components` of sampling 1x1; 0xC2 is Huffman-coded, 0xCA
// arithmetic-coded) and, when Huffman-coded, a DC and an AC table whose one
// code is a single bit.
inline QByteArray progressiveJpegHeader(int width, int height, int components,
                                        unsigned char frame = 0xC2)
{
    QByteArray out("\xFF\xD8", 2);
    out.append("\xFF\xDB", 2);
    put16(out, 67);
    out.append(char(0)).append(QByteArray(64, char(1)));
    out.append(char(0xFF)).append(char(frame));
    put16(out, 8 + 3 * components);
    out.append(char(8));
    put16(out, height);
    put16(out, width);
    out.append(char(components));
    for (int c = 1; c <= components; ++c)
        out.append(char(c)).append(char(0x11)).append(char(0));
    if (frame == 0xC2) {
        for (const char tableClass : {char(0x00), char(0x10)}) {
            out.append("\xFF\xC4", 2);
            put16(out, 2 + 1 + 16 + 1);
            out.append(tableClass).append(char(1)).append(QByteArray(15, char(0))).append(char(0));
        }
    }
    return out;
}

// The header of a scan of component 1 over the band from `ss` to `se`, at
// the successive approximation `ahAl`.
inline QByteArray scanHeader(int ss, int se, int ahAl)
{
    QByteArray out("\xFF\xDA\x00\x08\x01\x01\x00", 7);
    out.append(char(ss)).append(char(se)).append(char(ahAl));
    return out;
}

// A grayscale progressive JPEG of width x height: its DC scan, then
// `refinements` AC refinement scans over the whole band (1 to 63), all of
// them empty (the decoder reads zeros), Huffman- or arithmetic-coded.
inline QByteArray refinementScansJpeg(int width, int height, int refinements, bool arithmetic)
{
    QByteArray out = progressiveJpegHeader(width, height, 1, arithmetic ? 0xCA : 0xC2);
    out.append(scanHeader(0, 0, 0x01));
    for (int i = 0; i < refinements; ++i)
        out.append(scanHeader(1, 63, 0x10));
    out.append("\xFF\xD9", 2);
    return out;
}

// A progressive JPEG whose first frame header declares 16384 x 16384 in
// four components and whose second, after a scan, 8 x 8 in one; libjpeg
// takes the first, then reads `scans` scans of it until the second stops it.
inline QByteArray twoFrameJpeg(int scans)
{
    QByteArray out = progressiveJpegHeader(16384, 16384, 4);
    for (int i = 0; i < scans; ++i)
        out.append(scanHeader(0, 0, 0x00));
    out.append("\xFF\xC2", 2);
    put16(out, 11);
    out.append(char(8));
    put16(out, 8);
    put16(out, 8);
    out.append(char(1)).append(char(1)).append(char(0x11)).append(char(0));
    out.append(scanHeader(0, 0, 0x00));
    out.append("\xFF\xD9", 2);
    return out;
}

// progressiveJpeg() behind an application segment whose length (0) is too
// short: libjpeg skips nothing after the length and reads on.
inline QByteArray shortSegmentJpeg(int width, int height, int emptyScans)
{
    return QByteArray("\xFF\xD8\xFF\xE5\x00\x00", 6) +
           progressiveJpeg(width, height, emptyScans).mid(2);
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void pngChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    put32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    put32(out, crc32(typed));
}

// A zlib stream of bytes (qCompress without its length prefix).
inline QByteArray zlib(const QByteArray &bytes)
{
    return qCompress(bytes, 9).mid(4);
}

// The signature and header of a 1x1 8-bit grayscale PNG.
inline QByteArray grayPngHeader()
{
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    QByteArray header;
    put32(header, 1);
    put32(header, 1);
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    pngChunk(out, "IHDR", header);
    return out;
}

// A 1x1 grayscale PNG with `chunks` zTXt chunks, each of which inflates to
// `inflated` bytes of text.
inline QByteArray pngWithTextChunks(int chunks, int inflated)
{
    QByteArray out = grayPngHeader();
    const QByteArray text =
        QByteArray("Comment") + char(0) + char(0) + zlib(QByteArray(inflated, 'x'));
    for (int i = 0; i < chunks; ++i)
        pngChunk(out, "zTXt", text);
    pngChunk(out, "IDAT", zlib(QByteArray(2, char(0))));
    pngChunk(out, "IEND", QByteArray());
    return out;
}

// A 1x1 grayscale PNG whose last chunk, of `type`, declares `declared`
// bytes of data but the file ends after `present` of them (a decoder that
// takes the declared length at its word allocates it before reading).
inline QByteArray pngWithCutChunk(const char *type, quint32 declared, int present)
{
    QByteArray out = grayPngHeader();
    put32(out, declared);
    out.append(type, 4);
    out.append(QByteArray(present, 'x'));
    return out;
}

// A 16-bit grayscale PNG of width x height, every sample 0.
inline QByteArray sixteenBitPng(int width, int height)
{
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    QByteArray header;
    put32(header, quint32(width));
    put32(header, quint32(height));
    header.append(char(16)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", zlib(QByteArray(qsizetype(height) * (1 + 2 * qsizetype(width)), '\0')));
    pngChunk(out, "IEND", QByteArray());
    return out;
}

// An XBM of width x height with no bits at all.
inline QByteArray emptyXbm(int width, int height)
{
    return QByteArray("#define a_width ") + QByteArray::number(width) + "\n#define a_height " +
           QByteArray::number(height) + "\nstatic char a_bits[] = {\n0x00 };\n";
}

// An 8-bit run-length BMP of width x height whose pixels end at once (an
// end-of-bitmap escape): the decoder still makes the whole image.
inline QByteArray rleBmp(int width, int height)
{
    const QByteArray pixels("\x00\x01", 2); // end of bitmap
    const int paletteSize = 2 * 4;
    const quint32 offset = 14 + 40 + paletteSize;
    QByteArray out("BM", 2);
    putLe32(out, offset + quint32(pixels.size()));
    putLe32(out, 0);
    putLe32(out, offset);
    putLe32(out, 40);
    putLe32(out, quint32(width));
    putLe32(out, quint32(height));
    putLe16(out, 1);
    putLe16(out, 8);
    putLe32(out, 1); // BI_RLE8
    putLe32(out, quint32(pixels.size()));
    putLe32(out, 2835);
    putLe32(out, 2835);
    putLe32(out, 2);
    putLe32(out, 0);
    out.append(QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", paletteSize));
    out.append(pixels);
    return out;
}

} // namespace hostileimages
