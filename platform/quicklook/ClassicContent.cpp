#include "quicklook/ClassicContent.h"

#include "carbon/ResourceForkFormat.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFString.h"
#include "forks/ForkStore.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"

#include <QLocale>
#include <QStringDecoder>

#include <array>
#include <memory>
#include <new>
#include <span>

namespace quicklook {
namespace {

struct CFReleaser {
    void operator()(CFTypeRef ref) const { CFRelease(ref); }
};
using CFHolder = std::unique_ptr<const void, CFReleaser>;

enum class Encoding {
    Utf8,
    Utf16,       // big-endian (classic) unless a byte order mark says otherwise
    Utf16Native, // the writer's own order: little-endian on every current Mac
    MacRoman,    // classic text
    Url,         // UTF-8 when it is valid UTF-8, else Mac Roman
};

struct TextType {
    char code[5]; // the resource type, and the key under "OSType-Data"
    Encoding encoding;
    const char *uti = nullptr; // the key under "UTI-Data"
    Encoding utiEncoding = encoding;
};

// Most preferred first.
constexpr std::array kClippingTypes = {
    TextType{"utf8", Encoding::Utf8, "public.utf8-plain-text"},
    TextType{"utxt", Encoding::Utf16, "public.utf16-plain-text", Encoding::Utf16Native},
    TextType{"TEXT", Encoding::MacRoman, "com.apple.traditional-mac-plain-text"},
};
constexpr std::array kLocationTypes = {
    TextType{"url ", Encoding::Url},
    TextType{"TEXT", Encoding::Url},
};

// A content as the file holds it: bytes in the encoding of its type, or a
// text (a property-list string).
struct Content {
    Encoding encoding = Encoding::Utf8;
    QByteArray bytes;
    std::optional<QString> text;
};

const QString kForkTooLarge = QStringLiteral("resource fork too large (over 16 MiB)");

// The text resource (ID 256) of the first of `types` the fork holds, at
// most maxBytes + 1 bytes of it (one more than is shown tells that it was
// cut). The fork is read once and parsed in place, each item only located,
// and goes on return: a preview holds the fork once (at most
// kMaxClassicForkBytes) and then the bytes it shows, never a copy of every
// item. nullopt when there is no fork, it is larger than a classic fork can
// be, it is not a valid fork or holds none of the types; nullopt too when
// it could not be read, and then `error` says why (the system's reason, or
// that the memory to hold it could not be had). A fork too large or damaged
// is said so in `unusable`.
std::optional<Content> fromResources(const QByteArray &path, std::span<const TextType> types,
                                     qint64 maxBytes, QString &error, QString &unusable)
{
    // -1 (companion unreadable or malformed): the read below tells which.
    const int64_t length = forks::resourceForkLength(path);
    if (length == 0)
        return std::nullopt;
    if (length > kMaxClassicForkBytes) {
        unusable = kForkTooLarge;
        return std::nullopt;
    }
    try {
        QByteArray fork;
        const forks::Status status = forks::readResourceFork(path, fork, &error);
        if (status != forks::Status::IoError)
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("the companion could not be read");
        rsrcfork::ResourceMap map;
        if (status == forks::Status::Malformed)
            unusable = QStringLiteral("damaged companion");
        if (status != forks::Status::Ok)
            return std::nullopt;
        if (fork.size() > kMaxClassicForkBytes) {
            unusable = kForkTooLarge;
            return std::nullopt;
        }
        if (fork.isEmpty())
            return std::nullopt;
        const rsrcfork::FormatError damage =
            rsrcfork::parse(fork, map, rsrcfork::ItemBytes::Locate);
        if (damage != rsrcfork::FormatError::None) {
            unusable = QStringLiteral("damaged resource fork (%1)")
                           .arg(QLatin1String(rsrcfork::errorText(damage)));
            return std::nullopt;
        }
        for (const TextType &type : types) {
            const rsrcfork::ResourceType *found = map.findType(rsrcfork::typeCode(type.code));
            if (!found)
                continue;
            for (const rsrcfork::Resource &resource : found->resources) {
                if (resource.id != 256)
                    continue;
                if (resource.dataOffset < 0 || resource.dataLength == 0)
                    break;
                const qint64 shown =
                    resource.dataLength > maxBytes ? maxBytes + 1 : resource.dataLength;
                return Content{type.encoding,
                               fork.mid(qsizetype(resource.dataOffset), qsizetype(shown)),
                               std::nullopt};
            }
        }
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        error = QStringLiteral("not enough memory to read its %1 bytes")
                    .arg(QLocale::c().toString(qint64(length)));
        return std::nullopt;
    }
}

QString stringText(CFStringRef string)
{
    QString text(CFStringGetLength(string), Qt::Uninitialized);
    CFStringGetCharacters(string, CFRangeMake(0, text.size()),
                          reinterpret_cast<UniChar *>(text.data()));
    return text;
}

// The value under key of a dictionary; nullptr when there is none or
// `dictionary` is no dictionary.
CFTypeRef valueOf(CFTypeRef dictionary, const char *key)
{
    if (!dictionary || !key || CFGetTypeID(dictionary) != CFDictionaryGetTypeID())
        return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary),
                                CFStringMakeConstantString(key));
}

// A data or string value that is not empty, as content.
std::optional<Content> contentOf(CFTypeRef value, Encoding encoding)
{
    if (!value)
        return std::nullopt;
    Content content{encoding, {}, std::nullopt};
    if (CFGetTypeID(value) == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(value);
        content.bytes = QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                   CFDataGetLength(data));
        if (content.bytes.isEmpty())
            return std::nullopt;
    } else if (CFGetTypeID(value) == CFStringGetTypeID()) {
        content.text = stringText(static_cast<CFStringRef>(value));
        if (content.text->isEmpty())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return content;
}

// The data fork's property list when it is a dictionary.
CFHolder topDictionary(const QByteArray &dataFork)
{
    if (dataFork.isEmpty() || dataFork.size() > kMaxClassicForkBytes)
        return nullptr;
    const CFHolder data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(dataFork.constData()),
                                     dataFork.size()));
    if (!data)
        return nullptr;
    CFHolder root(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()),
                                               kCFPropertyListImmutable, nullptr, nullptr));
    if (!root || CFGetTypeID(root.get()) != CFDictionaryGetTypeID())
        return nullptr;
    return root;
}

std::optional<Content> fromPropertyList(const QByteArray &dataFork, ClassicKind kind)
{
    const CFHolder root = topDictionary(dataFork);
    if (!root)
        return std::nullopt;
    if (kind == ClassicKind::InternetLocation)
        return contentOf(valueOf(root.get(), "URL"), Encoding::Url);
    // A type's "UTI-Data" entry stands before its "OSType-Data" entry, as
    // when the resources are made from the two.
    const CFTypeRef byUti = valueOf(root.get(), "UTI-Data");
    const CFTypeRef byCode = valueOf(root.get(), "OSType-Data");
    for (const TextType &type : kClippingTypes) {
        if (auto content = contentOf(valueOf(byUti, type.uti), type.utiEncoding))
            return content;
        if (auto content = contentOf(valueOf(byCode, type.code), type.encoding))
            return content;
    }
    return std::nullopt;
}

// A decoder that keeps a sequence cut off at the end pending, so a cut
// content ends before its last whole character.
QString decodeWith(QStringDecoder::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Default);
    return decoder.decode(bytes);
}

QString decodeUtf16(QByteArrayView bytes, QStringDecoder::Encoding withoutMark)
{
    const auto startsWith = [&](char a, char b) {
        return bytes.size() >= 2 && bytes[0] == a && bytes[1] == b;
    };
    if (startsWith('\xFF', '\xFE'))
        return decodeWith(QStringDecoder::Utf16LE, bytes.sliced(2));
    if (startsWith('\xFE', '\xFF'))
        return decodeWith(QStringDecoder::Utf16BE, bytes.sliced(2));
    return decodeWith(withoutMark, bytes);
}

QString decodeUrl(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? macroman::decode(bytes) : text;
}

ClassicText render(const Content &content, qint64 maxBytes)
{
    ClassicText out;
    if (content.text) {
        out.text = *content.text;
        out.truncated = out.text.size() > maxBytes;
        if (out.truncated) {
            out.text.truncate(static_cast<qsizetype>(maxBytes));
            if (!out.text.isEmpty() && out.text.back().isHighSurrogate())
                out.text.chop(1);
        }
    } else {
        out.truncated = content.bytes.size() > maxBytes;
        const QByteArray bytes = content.bytes.first(
            static_cast<qsizetype>(std::min<qint64>(maxBytes, content.bytes.size())));
        switch (content.encoding) {
        case Encoding::Utf8:
            out.text = decodeWith(QStringDecoder::Utf8, bytes);
            break;
        case Encoding::Utf16:
            out.text = decodeUtf16(bytes, QStringDecoder::Utf16BE);
            break;
        case Encoding::Utf16Native:
            out.text = decodeUtf16(bytes, QStringDecoder::Utf16LE);
            break;
        case Encoding::MacRoman:
            out.text = macroman::decode(bytes);
            break;
        case Encoding::Url:
            out.text = decodeUrl(bytes);
            break;
        }
    }
    if (content.encoding != Encoding::Url) { // classic text breaks lines with CR
        out.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out.text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return out;
}

} // namespace

ClassicKind classicKindOf(const QString &typeIdentifier)
{
    if (typeIdentifier == QLatin1String("com.apple.finder.textclipping"))
        return ClassicKind::TextClipping;
    if (!typeIdentifier.isEmpty() &&
        UTTypeConformsTo(typeIdentifier, QStringLiteral("com.apple.internet-location")))
        return ClassicKind::InternetLocation;
    return ClassicKind::Other;
}

std::optional<ClassicText> classicText(const QByteArray &path, ClassicKind kind,
                                       const QByteArray &dataFork, qint64 maxBytes,
                                       QString *forkError, QString *unusableFork)
{
    if (kind == ClassicKind::Other)
        return std::nullopt;
    QString error;
    QString unusable;
    std::optional<Content> content =
        fromResources(path,
                      kind == ClassicKind::TextClipping ? std::span<const TextType>(kClippingTypes)
                                                        : std::span<const TextType>(kLocationTypes),
                      maxBytes, error, unusable);
    if (unusableFork)
        *unusableFork = unusable;
    if (!error.isEmpty()) {
        if (forkError)
            *forkError = error;
        return std::nullopt;
    }
    if (!content)
        content = fromPropertyList(dataFork, kind);
    if (!content)
        return std::nullopt;
    return render(*content, maxBytes);
}

} // namespace quicklook
