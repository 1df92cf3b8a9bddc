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

using byteorder::readU16;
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

// Scales an image decoded whole down to fit `area`: first without
// smoothing in its own pixel format (a 1-bit or indexed image stays so,
// where a smooth scaling would convert the whole of it to 32 bits), to
// twice the target, then smoothly.
QImage scaledToFit(QImage image, QSize area)
{
    if (image.width() <= area.width() && image.height() <= area.height())
        return image;
    const QSize target = image.size().scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (image.width() > 2 * target.width() || image.height() > 2 * target.height())
        image = image.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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

JpegShape jpegShape(const QByteArray &jpeg)
{
    JpegShape shape;
    const qsizetype size = jpeg.size();
    if (size < 4 || byteAt(jpeg, 0) != 0xFF || byteAt(jpeg, 1) != 0xD8)
        return shape;
    bool progressive = false;
    // Per component: horizontal and vertical sampling factors.
    struct Component {
        int h = 1;
        int v = 1;
    };
    std::vector<Component> components;
    int width = 0;
    int height = 0;
    qsizetype at = 2;
    while (at < size) {
        if (byteAt(jpeg, at) != 0xFF) { // not at a marker: the decoder skips
            ++at;
            continue;
        }
        while (at < size && byteAt(jpeg, at) == 0xFF) // fill bytes
            ++at;
        if (at >= size)
            break;
        const unsigned char marker = byteAt(jpeg, at++);
        if (marker == 0xD9) // end of image
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x00)
            continue; // no length
        if (size - at < 2)
            break;
        const int length = readU16(jpeg, at);
        if (length < 2 || length > size - at)
            break;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 8) {
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            height = readU16(jpeg, at + 3);
            width = readU16(jpeg, at + 5);
            const int count = byteAt(jpeg, at + 7);
            components.clear();
            for (int i = 0; i < count && 8 + 3 * i + 3 <= length; ++i) {
                const unsigned char sampling = byteAt(jpeg, at + 8 + 3 * i + 1);
                components.push_back({std::max(1, sampling >> 4), std::max(1, sampling & 15)});
            }
        }
        at += length;
        if (marker != 0xDA)
            continue;
        // A scan: its entropy-coded data runs to the next marker that is
        // no stuffed byte and no restart marker.
        ++shape.scans;
        while (at < size) {
            if (byteAt(jpeg, at) == 0xFF && at + 1 < size) {
                const unsigned char next = byteAt(jpeg, at + 1);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    at += 2;
                    continue;
                }
                if (next != 0xFF)
                    break;
            }
            ++at;
        }
    }
    shape.pixels = qint64(width) * height;
    if ((progressive || shape.scans > 1) && !components.empty()) {
        int hMax = 1;
        int vMax = 1;
        for (const Component &c : components) {
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
        }
        // One block of 64 two-byte coefficients per 8x8 of each component,
        // in whole units of the largest sampling factors.
        const qint64 mcuColumns = (qint64(width) + 8 * hMax - 1) / (8 * hMax);
        const qint64 mcuRows = (qint64(height) + 8 * vMax - 1) / (8 * vMax);
        for (const Component &c : components)
            shape.coefficientBytes += mcuColumns * c.h * mcuRows * c.v * 128;
    }
    return shape;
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
        if (shape.scans > kMaxJpegScans)
            return refused(QStringLiteral("The image has more than %1 scans.").arg(kMaxJpegScans));
        if (shape.coefficientBytes > kMaxJpegCoefficientBytes)
            return refused(QStringLiteral("The image would take more than %1 MiB to decode.")
                               .arg(kMaxJpegCoefficientBytes >> 20));
    } else if (format == "png") {
        data = pngWithoutTextChunks(bytes);
    }
    CancellableBytes device(data, cancelled, true);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && qint64(full.width()) * full.height() > kMaxImagePixels)
        return refused(QStringLiteral("The image has more than %1 million pixels.")
                           .arg(kMaxImagePixels / 1000000));
    // Decoders that can, decode at the size shown. Qt scales the others'
    // whole image smoothly, in 32 bits: they are scaled here instead. The
    // reader counts 4 bytes a pixel against its limit whatever the format:
    // an image it would refuse is refused here, with the reason.
    const bool scalesItself = reader.supportsOption(QImageIOHandler::ScaledSize);
    if (!scalesItself && full.isValid() &&
        qint64(full.width()) * full.height() * 4 > qint64(kImageAllocationLimitMiB) << 20)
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
    out.image = scaledToFit(std::move(image), area);
    return out;
}

} // namespace quicklook
