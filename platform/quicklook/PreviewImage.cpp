#include "quicklook/PreviewImage.h"

#include "forks/ByteOrder.h"

#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quicklook {
namespace {

std::mutex gHookMutex;
std::function<void()> gReadHook; // guarded by gHookMutex

void runReadHook()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gReadHook;
    }
    if (hook)
        hook();
}

// The image's bytes as a device whose reads fail once `cancelled` is set.
class CancellableBytes final : public QIODevice {
public:
    // `decoding`: the reads are the decoder's, which the test hook sees.
    CancellableBytes(const QByteArray &bytes, const std::atomic<bool> *cancelled, bool decoding)
        : mBytes(bytes), mCancelled(cancelled), mDecoding(decoding)
    {
    }
    qint64 size() const override { return mBytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (mDecoding)
            runReadHook();
        if (mCancelled && mCancelled->load())
            return -1;
        const qint64 n = std::clamp<qint64>(mBytes.size() - pos(), 0, maxSize);
        if (n > 0)
            std::memcpy(data, mBytes.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray &mBytes;
    const std::atomic<bool> *mCancelled;
    bool mDecoding;
};

using byteorder::readU32;

unsigned char byteAt(const QByteArray &b, qsizetype at)
{
    return static_cast<unsigned char>(b[at]);
}

bool isAllowedFormat(const QByteArray &format)
{
    return std::any_of(std::begin(kPreviewImageFormats), std::end(kPreviewImageFormats),
                       [&format](const char *f) { return format == f; });
}

DecodedImage refused(const QString &reason)
{
    DecodedImage out;
    out.result = DecodedImage::Result::Refused;
    out.reason = reason;
    return out;
}

// The image sampled (nearest pixel) at `size`, in premultiplied 32 bits.
QImage sampled(const QImage &image, QSize size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int y = 0; y < size.height(); ++y) {
        const int sy = int(qint64(y) * image.height() / size.height());
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qPremultiply(image.pixel(int(qint64(x) * image.width() / size.width()), sy));
    }
    return out;
}

// A premultiplied 32-bit image shrunk to `size`, each pixel the mean of
// the pixels it covers.
QImage averaged(const QImage &image, QSize size)
{
    if (image.size() == size || image.isNull())
        return image;
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int y = 0; y < size.height(); ++y) {
        const int y0 = int(qint64(y) * image.height() / size.height());
        const int y1 = std::max(y0 + 1, int(qint64(y + 1) * image.height() / size.height()));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int x0 = int(qint64(x) * image.width() / size.width());
            const int x1 = std::max(x0 + 1, int(qint64(x + 1) * image.width() / size.width()));
            quint32 a = 0, r = 0, g = 0, b = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const auto *from = reinterpret_cast<const QRgb *>(image.constScanLine(sy));
                for (int sx = x0; sx < x1; ++sx) {
                    a += quint32(qAlpha(from[sx]));
                    r += quint32(qRed(from[sx]));
                    g += quint32(qGreen(from[sx]));
                    b += quint32(qBlue(from[sx]));
                }
            }
            const quint32 n = quint32((y1 - y0) * (x1 - x0));
            line[x] = qRgba(int(r / n), int(g / n), int(b / n), int(a / n));
        }
    }
    return out;
}

// Scales an image decoded whole down to fit `area`, in premultiplied 32
// bits (what its pixmap takes as it is): first sampled, read in its own
// pixel format (a 1-bit, indexed or 16-bit image is never converted whole),
// at no more than twice the target, then averaged down to it. All of it on
// this thread: Qt's smooth scaling and conversions start threads, and wait
// for good when none can be started.
QImage scaledToFit(const QImage &image, QSize area)
{
    QSize target = image.size();
    if (image.width() > area.width() || image.height() > area.height())
        target = image.size().scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return averaged(sampled(image, image.size().boundedTo(target * 2)), target);
}

DecodedImage tooManyPixels()
{
    return refused(QStringLiteral("The image has more than %1 million pixels.")
                       .arg(kMaxImagePixels / 1000000));
}

// What decoding an image of `full` pixels whole takes, as the reader's
// allocation limit counts it: 4 bytes a pixel. A PNG of 16-bit samples
// takes 8 a pixel (Qt decodes it to 64-bit pixels), and so does the copy
// scaledToFit() makes of it, at twice the size shown.
qint64 decodedBytes(const QByteArray &format, const QByteArray &data, QSize full, QSize area)
{
    const bool sixteenBit =
        format == "png" && data.size() >= 25 && data.mid(12, 4) == "IHDR" && byteAt(data, 24) == 16;
    const qint64 pixelBytes = sixteenBit ? 8 : 4;
    qint64 bytes = qint64(full.width()) * full.height() * pixelBytes;
    if (sixteenBit && (full.width() > area.width() || full.height() > area.height())) {
        const QSize copy = full.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)) * 2;
        bytes += qint64(copy.width()) * copy.height() * pixelBytes;
    }
    return bytes;
}

} // namespace

void setImageAllocationLimit()
{
    static const bool set = [] {
        QImageReader::setAllocationLimit(kImageAllocationLimitMiB);
        return true;
    }();
    (void)set;
}

namespace testing {
void setImageReadHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(gHookMutex);
    gReadHook = std::move(hook);
}
} // namespace testing

QByteArray pngWithoutTextChunks(const QByteArray &png)
{
    static const QByteArray signature("\x89PNG\r\n\x1A\n", 8);
    if (!png.startsWith(signature))
        return png;
    QByteArray out;
    out.reserve(png.size());
    out.append(signature);
    qsizetype at = signature.size();
    // Only whole chunks go on. The decoder allocates a chunk's declared
    // length before it reads the chunk: a chunk cut short (its header
    // included) ends what it sees, so that it finds the end of the file
    // where the chunk would start, having allocated nothing for it.
    while (png.size() - at >= 12) {
        const quint32 length = readU32(png, at);
        if (length > quint32(png.size() - at - 12))
            break;
        const QByteArray type = png.mid(at + 4, 4);
        const qsizetype chunkSize = 12 + qsizetype(length);
        if (type != "tEXt" && type != "zTXt" && type != "iTXt")
            out.append(png.constData() + at, chunkSize);
        at += chunkSize;
        if (type == "IEND")
            break;
    }
    return out;
}

DecodedImage decodePreviewImage(const QByteArray &bytes, QSize area,
                                const std::atomic<bool> *cancelled)
{
    DecodedImage out;
    setImageAllocationLimit();
    QByteArray format;
    {
        CancellableBytes probe(bytes, nullptr, false);
        probe.open(QIODevice::ReadOnly);
        format = QImageReader::imageFormat(&probe);
    }
    if (!isAllowedFormat(format))
        return out;
    QByteArray data = bytes;
    if (format == "jpeg") {
        const JpegShape shape = jpegShape(bytes);
        if (shape.pixels > kMaxImagePixels)
            return tooManyPixels();
        if (shape.coefficientBytes > kMaxJpegCoefficientBytes)
            return refused(QStringLiteral("The image would take more than %1 MiB to decode.")
                               .arg(kMaxJpegCoefficientBytes >> 20));
        if (shape.work > kMaxJpegWork)
            return refused(QStringLiteral("The image's scans would take too long to decode."));
    } else if (format == "png") {
        data = pngWithoutTextChunks(bytes);
    }
    CancellableBytes device(data, cancelled, true);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && qint64(full.width()) * full.height() > kMaxImagePixels)
        return tooManyPixels();
    // Decoders that can, decode at the size shown. Qt scales the others'
    // whole image smoothly, in 32 bits (64 for a 16-bit PNG), after it is
    // decoded whole: they are scaled here instead, first in their own
    // format. The reader counts 4 bytes a pixel against its limit whatever
    // the format: an image it would refuse is refused here, with the reason.
    const bool scalesItself = format != "png" && reader.supportsOption(QImageIOHandler::ScaledSize);
    if (!scalesItself && full.isValid() &&
        decodedBytes(format, data, full, area) > qint64(kImageAllocationLimitMiB) << 20)
        return refused(QStringLiteral("The image would take more than %1 MiB to decode.")
                           .arg(kImageAllocationLimitMiB));
    if (scalesItself && full.isValid() &&
        (full.width() > area.width() || full.height() > area.height()))
        reader.setScaledSize(full.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    const bool read = reader.read(&image);
    if (cancelled && cancelled->load()) {
        out.result = DecodedImage::Result::Cancelled;
        return out;
    }
    if (!read || image.isNull())
        return out;
    out.result = DecodedImage::Result::Image;
    out.image = scaledToFit(image, area);
    return out;
}

} // namespace quicklook
