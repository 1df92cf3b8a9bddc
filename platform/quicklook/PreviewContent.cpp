#include "quicklook/PreviewContent.h"

#include "foundation/FileTypes.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"
#include "quicklook/ClassicContent.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quicklook {
namespace {

// Reads up to maxBytes of a regular file. Anything else (a FIFO, a device,
// a folder) is never opened for reading, since opening or reading it can
// block or have side effects. False when nothing is there, it is no regular
// file, or a call failed: `error` is then that call's errno value (0 for the
// others), and nothing read before it counts.
bool readHead(const QByteArray &path, qint64 maxBytes, QByteArray &out, qint64 &size, int &error)
{
    error = 0;
    const auto failed = [&error](int err) {
        if (err != ENOENT) // gone: nothing is there
            error = err;
        return false;
    };
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(errno);
    int err = 0;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<qint64>(st.st_size);
        out.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes, size)));
        qsizetype got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, static_cast<size_t>(out.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                err = errno;
            if (n <= 0)
                break;
            got += n;
        }
        out.truncate(got);
        ok = err == 0;
    }
    ::close(fd);
    if (err != 0) {
        out.clear();
        return failed(err);
    }
    return ok;
}

bool isPlainTextBytes(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f')
            return false;
    }
    return true;
}

// UTF-8 text, or nothing. A sequence cut off at the end of a partial read
// is not an error: a stateful decoder keeps it pending instead, while a
// stateless one counts it as invalid.
bool decodeUtf8(const QByteArray &bytes, bool complete, QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, complete ? QStringDecoder::Flag::Stateless
                                                          : QStringDecoder::Flag::Default);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString errnoReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err)) + QLatin1Char('.');
}

QString sizeText(qint64 size)
{
    return QLocale::c().toString(size) +
           (size == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

} // namespace

PreviewContent unreadablePreview(const QString &reason)
{
    PreviewContent content;
    content.text = QStringLiteral("No preview: the file could not be read.");
    if (!reason.isEmpty())
        content.text += QLatin1Char('\n') + reason;
    return content;
}

QString previewText(const PreviewContent &content)
{
    const QString &text = content.text;
    QString out;
    out.reserve(text.size() + text.size() / kMaxPreviewLineChars + 64);
    qsizetype run = 0; // characters since the last line end
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        // A line separator ends a line of the layout, not a paragraph; as a
        // line end it is one of the lines counted here.
        if (c == QChar::LineSeparator)
            c = u'\n';
        const bool lineEnd = c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
        if (!lineEnd && run >= kMaxPreviewLineChars && !c.isLowSurrogate()) {
            out.append(u'\n');
            run = 0;
        }
        out.append(c);
        run = lineEnd ? 0 : run + 1;
    }
    if (content.truncated)
        out.append(QStringLiteral("\n\n[The preview shows only the beginning of the content.]"));
    return out;
}

PreviewContent loadPreview(const QByteArray &path, qint64 maxBytes)
{
    PreviewContent content;
    QByteArray bytes;
    qint64 size = 0;
    int error = 0;
    const bool regular = readHead(path, maxBytes, bytes, size, error);
    if (error != 0)
        return unreadablePreview(errnoReason(error));
    const QString uti = foundation::typeIdentifierOfFile(path);
    if (regular) {
        content.truncated = bytes.size() < size;
        const ClassicKind classic = classicKindOf(uti);
        if (classic != ClassicKind::Other) {
            // The data fork counts only whole, as a property list.
            QByteArray dataFork = content.truncated ? QByteArray() : bytes;
            qint64 wholeSize = 0;
            if (content.truncated && size <= kMaxClassicForkBytes &&
                !(readHead(path, kMaxClassicForkBytes, dataFork, wholeSize, error) &&
                  dataFork.size() == wholeSize)) {
                if (error != 0)
                    return unreadablePreview(errnoReason(error));
                dataFork.clear();
            }
            QString forkError;
            auto text = classicText(path, classic, dataFork, maxBytes, &forkError);
            if (!forkError.isEmpty())
                return unreadablePreview(QStringLiteral("Resource fork: ") + forkError + '.');
            if (text) {
                content.kind = PreviewContent::Kind::Text;
                content.text = std::move(text->text);
                content.truncated = text->truncated;
                return content;
            }
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        if (reader.canRead() && reader.read(&content.image) && !content.image.isNull()) {
            content.kind = PreviewContent::Kind::Image;
            return content;
        }
        content.image = QImage();
        const bool textType =
            !uti.isEmpty() && UTTypeConformsTo(uti, QStringLiteral("public.text"));
        QString text;
        const bool plain = !bytes.isEmpty() && isPlainTextBytes(bytes);
        if (decodeUtf8(bytes, !content.truncated, text) && (textType || plain)) {
            content.kind = PreviewContent::Kind::Text;
            content.text = text;
            return content;
        }
        if (textType) { // classic text files are Mac Roman
            content.kind = PreviewContent::Kind::Text;
            content.text = macroman::decode(bytes);
            return content;
        }
    }
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    QStringList lines;
    lines << QString::fromUtf8(name);
    lines << QStringLiteral("Kind: ") +
                 (uti.isEmpty() ? QStringLiteral("Unknown") : UTTypeCopyDescription(uti));
    if (regular)
        lines << QStringLiteral("Size: ") + sizeText(size);
    content.text = lines.join(QLatin1Char('\n'));
    return content;
}

} // namespace quicklook
