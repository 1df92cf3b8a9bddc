/*
 * Answers small questions about one file by handing its path to lower layers, and converts
 * four-character type codes between text and numbers. Every file query first passes through
 * required, so a nil file raises NilObjectException before any lookup.
 */
#include "Helpers.h"

#include "BSD.h"
#include "Errors.h"
#include "carbon/FileManager.h"
#include "forks/ByteOrder.h"
#include "foundation/FileTypes.h"
#include "foundation/NSURL.h"
#include "framework/MacRoman.h"

#include <algorithm>
#include <cstring>

namespace Helpers {

namespace {

const FolderItem &required(const FolderItemPtr &file)
{
    if (!file)
        throw NilObjectException(QStringLiteral("no file"));
    return *file;
}

QString urlResourceValue(const FolderItemPtr &file, const QString &key)
{
    QString value;
    // A failed lookup gives "", whatever value the call left behind.
    if (!foundation::getResourceValue(required(file).URLPath(), key, value))
        return {};
    return value;
}

} // namespace

int64_t ResourceForkLength(const FolderItemPtr &file)
{
    return BSD::ResourceForkLength(required(file).ReadPath());
}

std::optional<QByteArray> MacFSRef(const FolderItemPtr &file)
{
    const QByteArray path = required(file).ReadPath();
    if (path.isEmpty())
        return std::nullopt;
    // Zero-filled to exactly one FSRef, which FSPathMakeRef fills in place; the block is returned
    // only when that call succeeds.
    QByteArray block(sizeof(FSRef), '\0');
    Boolean isDirectory = false;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.constData()),
                      reinterpret_cast<FSRef *>(block.data()), &isDirectory) != noErr)
        return std::nullopt;
    return block;
}

QString MacType(const FolderItemPtr &file)
{
    const QByteArray path = required(file).ReadPath();
    if (path.isEmpty())
        return {};
    const uint32_t code = foundation::hfsTypeCodeOfFile(path);
    // A code of 0 means the file has no type, so it gives "" rather than four zero characters.
    return code ? TypeCodeText(code) : QString();
}

QString UTI(const FolderItemPtr &file)
{
    // What the URL's type-identifier resource value answers, without making
    // the URL and taking it apart again: the path's bytes are the same, and
    // a missing item gives "" either way.
    return foundation::typeIdentifierOfFile(required(file).ReadPath());
}

QString Kind(const FolderItemPtr &file)
{
    return urlResourceValue(file, NSURLLocalizedTypeDescriptionKey);
}

uint32_t Str4ToInt(const QByteArray &bytes)
{
    unsigned char four[4] = {0, 0, 0, 0};
    // At most four bytes are copied, and shorter input stays zero-padded at the end, so "AB" reads
    // as 0x41420000.
    std::memcpy(four, bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), 4)));
    return byteorder::readU32(four);
}

uint32_t Str4ToInt(const QString &text)
{
    // Type codes are Mac Roman; a character Mac Roman lacks counts with its
    // UTF-8 bytes.
    QByteArray bytes;
    for (const QChar ch : text.left(4)) {
        unsigned char byte = 0;
        if (macroman::fromUnicode(ch.unicode(), byte))
            bytes.append(char(byte));
        else
            bytes.append(QString(ch).toUtf8());
        // Stops once four bytes are gathered. A multibyte UTF-8 form can overshoot, and the bytes
        // overload drops the excess: a three-byte character followed by "AB" keeps its three bytes
        // and "A".
        if (bytes.size() >= 4)
            break;
    }
    return Str4ToInt(bytes);
}

QString TypeCodeText(uint32_t code)
{
    return foundation::typeCodeText(code);
}

} // namespace Helpers
