#include "quicklook/PreviewContent.h"

#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/Lookup.h"
#include "forks/WritePoints.h"
#include "foundation/FileTypes.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"
#include "quicklook/ClassicContent.h"
#include "quicklook/PreviewImage.h"

#include <QLocale>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quicklook {
namespace {

// A regular file, open for reading. What the name holds is looked at
// through an O_PATH descriptor (a link there is not followed), and only a
// regular file is opened for reading, through that descriptor
// (/proc/self/fd), never by its name again: a FIFO or a device put in its
// place meanwhile is never opened. Anything else (a FIFO, a device, a
// folder, a link) is not opened at all, since opening or reading it can
// block or have side effects.
struct OpenedFile {
    int fd = -1;
    struct stat st {};
    QString error;       // why it could not be looked at or opened; empty when
                         // nothing is there or it is no regular file
    bool absent = false; // nothing is there
    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool regular() const { return fd >= 0; }
};

QString errnoReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err)) + QLatin1Char('.');
}

void openRegular(const QByteArray &path, OpenedFile &file)
{
    const int handle = filebytes::openFile(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        if (forks::isAbsence(errno)) // gone: nothing is there
            file.absent = true;
        else
            file.error = errnoReason(errno);
        return;
    }
    struct stat seen {};
    if (::fstat(handle, &seen) != 0) {
        file.error = errnoReason(errno);
    } else if (S_ISREG(seen.st_mode)) {
        forks::reachWritePoint(kPreviewLookedAtPoint);
        const int fd = filebytes::openFile(forks::descriptorPath(handle).constData(),
                                           O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            // The link of an open descriptor is missing only when no proc
            // file system is mounted on /proc.
            file.error = errno == ENOENT ? QStringLiteral("/proc is not mounted.")
                                         : errnoReason(filebytes::openFailure(errno));
        } else if (::fstat(fd, &file.st) != 0) {
            file.error = errnoReason(errno);
            ::close(fd);
        } else if (!forks::sameFile(file.st, seen) || !S_ISREG(file.st.st_mode)) {
            ::close(fd); // /proc/self/fd is not this process's descriptors
            file.error = QStringLiteral("/proc is not mounted.");
        } else {
            file.fd = fd;
        }
    }
    ::close(handle);
}

// Appends up to `count` bytes read from the file to `out`: false when a
// read failed (`error` says why); a file that ends sooner is no failure.
bool readMore(OpenedFile &file, qint64 count, QByteArray &out)
{
    const qsizetype before = out.size();
    out.resize(before + qsizetype(count));
    const qsizetype got = filebytes::readFull(file.fd, out.data() + before, qsizetype(count));
    if (got < 0) {
        file.error = errnoReason(errno);
        out.clear();
        return false;
    }
    out.truncate(before + got);
    return true;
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
    qsizetype run = 0;   // characters since the last line end
    qsizetype lines = 1; // lines begun
    // Where in `out` the current line could be broken after a space; -1
    // when it has none.
    qsizetype breakAfterSpace = -1;
    bool cut = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        // A line separator ends a line of the layout, not a paragraph; as a
        // line end it is one of the lines counted here.
        if (c == QChar::LineSeparator)
            c = u'\n';
        const bool lineEnd = c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
        const bool broken = !lineEnd && run >= kMaxPreviewLineChars && !c.isLowSurrogate();
        // A CR LF pair is one line end.
        const bool crlf = c == u'\n' && i > 0 && text[i - 1] == u'\r';
        if ((broken || (lineEnd && !crlf)) && lines == kMaxPreviewLines) {
            cut = true;
            break;
        }
        if (broken) {
            // A long line is broken after its last space, mid-word only
            // where a word is longer than a line.
            if (breakAfterSpace >= 0) {
                out.insert(breakAfterSpace, u'\n');
                run = out.size() - breakAfterSpace - 1;
            } else {
                out.append(u'\n');
                run = 0;
            }
            breakAfterSpace = -1;
            ++lines;
        }
        out.append(c);
        if (lineEnd && !crlf)
            ++lines;
        run = lineEnd ? 0 : run + 1;
        if (lineEnd)
            breakAfterSpace = -1;
        else if (c == u' ' || c == u'\t')
            breakAfterSpace = out.size();
    }
    if (content.truncated || cut)
        out.append(QStringLiteral("\n\n[The preview shows only the beginning of the content.]"));
    return out;
}

PreviewContent loadPreview(const QByteArray &path, qint64 maxBytes, QSize imageArea,
                           const std::atomic<bool> *cancelled)
{
    PreviewContent content;
    QByteArray bytes;
    qint64 size = 0;
    OpenedFile file;
    openRegular(path, file);
    const bool regular = file.regular();
    if (regular) {
        size = static_cast<qint64>(file.st.st_size);
        readMore(file, std::min<qint64>(maxBytes, size), bytes);
    }
    if (!file.error.isEmpty())
        return unreadablePreview(file.error);
    const QString uti = foundation::typeIdentifierOfFile(path);
    QString refusal;
    QString unusableFork; // a clipping's or location's fork, too large or damaged
    if (regular) {
        content.truncated = bytes.size() < size;
        const ClassicKind classic = classicKindOf(uti);
        if (classic != ClassicKind::Other) {
            // The data fork counts only whole, as a property list: the
            // rest is read from the same descriptor.
            QByteArray dataFork = content.truncated ? QByteArray() : bytes;
            if (content.truncated && size <= kMaxClassicForkBytes) {
                dataFork = bytes;
                if (!readMore(file, kMaxClassicForkBytes - dataFork.size() + 1, dataFork))
                    return unreadablePreview(file.error);
                if (dataFork.size() != size)
                    dataFork.clear(); // changed while read
            }
            QString forkError;
            auto text = classicText(path, classic, dataFork, maxBytes, &forkError, &unusableFork);
            if (!forkError.isEmpty())
                return unreadablePreview(QStringLiteral("Resource fork: ") + forkError + '.');
            if (text) {
                content.kind = PreviewContent::Kind::Text;
                content.text = std::move(text->text);
                content.truncated = text->truncated;
                return content;
            }
        }
        if (cancelled && cancelled->load())
            return content;
        DecodedImage decoded = decodePreviewImage(bytes, imageArea, cancelled);
        switch (decoded.result) {
        case DecodedImage::Result::Image:
            content.kind = PreviewContent::Kind::Image;
            content.image = std::move(decoded.image);
            return content;
        case DecodedImage::Result::Cancelled:
            return content;
        case DecodedImage::Result::Refused:
            refusal = decoded.reason;
            break;
        case DecodedImage::Result::NotAnImage:
            break;
        }
        const bool textType =
            !uti.isEmpty() && UTTypeConformsTo(uti, QStringLiteral("public.text"));
        QString text;
        const bool plain = !bytes.isEmpty() && isPlainTextBytes(bytes);
        if (refusal.isEmpty() && decodeUtf8(bytes, !content.truncated, text) &&
            (textType || plain)) {
            content.kind = PreviewContent::Kind::Text;
            content.text = text;
            return content;
        }
        if (refusal.isEmpty() && textType) { // classic text files are Mac Roman
            content.kind = PreviewContent::Kind::Text;
            content.text = macroman::decode(bytes);
            return content;
        }
    }
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    QStringList lines;
    lines << QString::fromUtf8(name);
    if (file.absent) {
        lines << QStringLiteral("No preview: the file no longer exists.");
        content.text = lines.join(QLatin1Char('\n'));
        return content;
    }
    lines << QStringLiteral("Kind: ") +
                 (uti.isEmpty() ? QStringLiteral("Unknown") : UTTypeCopyDescription(uti));
    if (regular)
        lines << QStringLiteral("Size: ") + sizeText(size);
    if (!refusal.isEmpty())
        lines << QStringLiteral("No preview: ") + refusal;
    else if (!unusableFork.isEmpty())
        lines << QStringLiteral("No preview: ") + unusableFork + QLatin1Char('.');
    content.text = lines.join(QLatin1Char('\n'));
    return content;
}

} // namespace quicklook
