#pragma once
// Images for the preview panel: decoded by Qt's image readers, but only in
// the formats whose costs are known and bounded here, at the size the
// panel shows, and only after a look at the bytes that refuses the shapes
// whose decoding costs far more than their size (PreviewContent.h says
// what is read).
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

namespace quicklook {

// The formats decoded, as Qt's readers name them. Any other format (SVG,
// TIFF, XPM, ICO, WebP, whatever plug-ins are installed) is no image here.
inline constexpr const char *kPreviewImageFormats[] = {"bmp", "gif", "jpeg", "pbm",
                                                       "pgm", "png", "ppm",  "xbm"};

// What a reader may allocate for one decoded image, in MiB
// (QImageReader::setAllocationLimit, set before the first image is read;
// Qt counts 4 bytes a pixel against it, whatever the pixel format). JPEG
// is decoded at the size shown, so this bounds the other formats, which
// are decoded whole and then scaled down: an image of theirs over the
// limit is refused. (Qt's PNG reader decodes a 16-bit image at 8 bytes a
// pixel, so such a PNG may take twice the limit.)
inline constexpr int kImageAllocationLimitMiB = 64;
// Images of more pixels than this are not decoded at all, whatever the
// format: a decoder's work grows with the pixels even when it allocates
// only the scaled image.
inline constexpr qint64 kMaxImagePixels = qint64(1) << 28;
// A JPEG whose scans cost more than this is refused. A scan costs the
// blocks it covers (every component in it) times the coefficients of its
// spectral band (64 for a sequential scan; refinement scans count as any
// other) and kJpegBlockWork more, what reaching a block costs the decoder;
// kJpegArithmeticFactor times that when arithmetic-coded. A decoder visits
// them all, whatever the scan holds. A progressive photograph costs about
// 300 a block in all: this is about a second of a decoder's work, over
// three times what a progressive image of kMaxJpegCoefficientBytes costs.
inline constexpr qint64 kMaxJpegWork = qint64(1) << 30;
inline constexpr qint64 kJpegBlockWork = 32;
inline constexpr qint64 kJpegArithmeticFactor = 3;
// A JPEG that the decoder must hold whole as coefficients (progressive, or
// of more than one scan) is refused when those would take more than this.
inline constexpr qint64 kMaxJpegCoefficientBytes = qint64(128) << 20;

// The panel's image area: images larger than it are shown scaled to fit.
inline constexpr QSize kPreviewImageArea(640, 480);

struct DecodedImage {
    enum class Result { NotAnImage, Image, Refused, Cancelled };
    Result result = Result::NotAnImage;
    QImage image;   // for Image: at most `area` (keeping its proportions)
    QString reason; // for Refused: why, as a sentence
};

// Sets the readers' allocation limit (once; decodePreviewImage does too).
// The limit is the process's: the loader sets it on the main thread before
// its worker reads an image, so no image read elsewhere races with it.
void setImageAllocationLimit();

// Decodes bytes as an image of one of kPreviewImageFormats, scaled to fit
// `area` when larger. Refuses (with a reason) a JPEG whose scans cost too
// much or of too many coefficients and any image of too many pixels; the text chunks
// of a PNG (tEXt, zTXt, iTXt) and any chunk the bytes hold only part of
// (with what follows it) never reach the decoder. While `cancelled`
// (when given) is set, the decoder's reads fail, so it stops soon.
DecodedImage decodePreviewImage(const QByteArray &bytes, QSize area,
                                const std::atomic<bool> *cancelled = nullptr);

namespace testing {
// Called on the decoding thread before each read of the image's bytes by
// the decoder; for tests that need a decode to take as long as they want.
void setImageReadHook(std::function<void()> hook);
} // namespace testing

// The bytes of the PNG `png` without its text chunks and without a last
// chunk cut short, or `png` itself when it is no PNG. Exposed for tests.
QByteArray pngWithoutTextChunks(const QByteArray &png);

// A JPEG as libjpeg reads it (its own header and scan-header reader, the
// scans passed over, not decoded): the frame it takes (the first), the
// bytes of coefficients it holds (0 when it decodes scan by scan) and the
// work of the scans it reads (kMaxJpegWork says how it is counted), up to
// the point where libjpeg would stop with an error or where the work is
// past kMaxJpegWork. `header` is false when libjpeg reads no header.
struct JpegShape {
    bool header = false;
    bool arithmetic = false;
    int scans = 0;
    qint64 coefficientBytes = 0;
    qint64 pixels = 0;
    qint64 work = 0;
};
JpegShape jpegShape(const QByteArray &jpeg);

} // namespace quicklook
