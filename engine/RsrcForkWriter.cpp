// Writes the missing resource fork of a text clipping or internet location
// from the property list in its data fork.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"
#include "engine/EngineFiles.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"
#include "resfork/Helpers.h"
#include "resfork/MacResourceFork.h"

#include <QList>

#include <utility>

using ResourceForkReplacement::MacResourceFork;

namespace {

constexpr int64_t kContentID = 256;

bool hasBookmarkPrefix(const QByteArray &data)
{
    return data.size() >= 12 && data.startsWith("book") && data.mid(4, 4) == QByteArray(4, '\0') &&
           data.mid(8, 4) == "mark";
}

plist::NodePtr parsePropertyList(const QByteArray &data, QString &error)
{
    return plist::looksBinary(data) ? plist::parseBinary(data, &error)
                                    : plist::parseXml(data, &error);
}

const plist::Node *valueFor(const plist::Node &dict, const QString &key)
{
    for (const plist::DictEntry &entry : dict.dictionary) {
        if (entry.first == key)
            return entry.second.get();
    }
    return nullptr;
}

const plist::Node *dictionaryFor(const plist::Node &dict, const QString &key)
{
    const plist::Node *value = valueFor(dict, key);
    return value && value->kind == plist::Kind::Dictionary ? value : nullptr;
}

// A content value's bytes: data as it is, a string in UTF-8; anything else
// has no content.
bool contentBytes(const plist::Node &value, QByteArray &bytes)
{
    if (value.kind == plist::Kind::Data)
        bytes = value.data;
    else if (value.kind == plist::Kind::String)
        bytes = value.string.toUtf8();
    else
        return false;
    return true;
}

// A type code must be exactly four Mac Roman characters to name a resource.
bool isTypeCode(const QString &code)
{
    const std::optional<QByteArray> bytes = macroman::encode(code);
    return bytes && bytes->size() == 4;
}

// Type code to content, in first-insertion order; a later entry replaces the
// content of an earlier one with the same code.
class MergedTable {
public:
    void put(const QString &code, QByteArray bytes)
    {
        for (auto &entry : mEntries) {
            if (entry.first == code) {
                entry.second = std::move(bytes);
                return;
            }
        }
        mEntries.append({code, std::move(bytes)});
    }
    const QList<std::pair<QString, QByteArray>> &entries() const { return mEntries; }

private:
    QList<std::pair<QString, QByteArray>> mEntries;
};

} // namespace

QString MainWinEngine::UTIToScrapType(const QString &uti)
{
    return UTTypeCopyPreferredTagWithClass(uti, kUTTagClassOSType);
}

QStringList MainWinEngine::scrapTypeForUTIs()
{
    return {QStringLiteral("public.file-url"),
            QStringLiteral("furl"),
            QStringLiteral("public.rtf"),
            QStringLiteral("RTF "),
            QStringLiteral("public.url"),
            QStringLiteral("url "),
            QStringLiteral("public.url-name"),
            QStringLiteral("urln"),
            QStringLiteral("public.utf8-plain-text"),
            QStringLiteral("utf8"),
            QStringLiteral("public.utf16-plain-text"),
            QStringLiteral("utxt"),
            QStringLiteral("public.utf16-external-plain-text"),
            QStringLiteral("ut16"),
            QStringLiteral("com.apple.traditional-mac-plain-text"),
            QStringLiteral("TEXT"),
            QStringLiteral("com.apple.webarchive"),
            QStringLiteral("weba"),
            QStringLiteral("com.apple.flat-rtfd"),
            QStringLiteral("rtfd")};
}

bool MainWinEngine::addRsrcFork(const FolderItemPtr &f, const QString &uti,
                                ProcessingResult &result)
{
    const QByteArray path = f->NativePath();
    // -1 is a companion that cannot be read or parsed: it is never replaced.
    if (Helpers::ResourceForkLength(f) != 0 || enginefiles::isSymlink(path))
        return false;
    QByteArray data;
    if (!enginefiles::readDataFork(path, data) || data.isEmpty())
        return false;

    QString error;
    const plist::NodePtr top = parsePropertyList(data, error);
    if (!top || !error.isEmpty()) {
        if (hasBookmarkPrefix(data))
            result.hasBookmarkPrefix = true;
        return false;
    }
    if (top->kind != plist::Kind::Dictionary)
        return false;

    MergedTable resources;
    if (uti == QLatin1String("com.apple.finder.textclipping")) {
        if (const plist::Node *types = dictionaryFor(*top, QStringLiteral("OSType-Data"))) {
            for (const plist::DictEntry &entry : types->dictionary) {
                QByteArray bytes;
                if (isTypeCode(entry.first) && contentBytes(*entry.second, bytes))
                    resources.put(entry.first, bytes);
            }
        }
        if (const plist::Node *utis = dictionaryFor(*top, QStringLiteral("UTI-Data"))) {
            for (const plist::DictEntry &entry : utis->dictionary) {
                const QString code = UTIToScrapType(entry.first);
                QByteArray bytes;
                if (!code.isEmpty() && isTypeCode(code) && contentBytes(*entry.second, bytes))
                    resources.put(code, bytes);
            }
        }
    } else if (isWebloc(uti)) {
        const plist::Node *url = valueFor(*top, QStringLiteral("URL"));
        if (!url || url->kind != plist::Kind::String || url->string.isEmpty())
            return false;
        const QByteArray bytes = url->string.toUtf8();
        resources.put(QStringLiteral("URL "), bytes);
        resources.put(QStringLiteral("TEXT"), bytes);
    } else {
        return false;
    }
    if (resources.entries().isEmpty())
        return false;

    // The created fork is written once, at the close: a resource that cannot
    // be added drops the whole fork, so the file keeps no partial or empty
    // fork that would pass for a repaired one.
    MacResourceFork fork(f, true);
    if (!fork.IsOpen())
        return false;
    for (const auto &[type, bytes] : resources.entries()) {
        if (!fork.AddResource(bytes, type, kContentID, QByteArray())) {
            fork.Discard();
            return false;
        }
    }
    if (!fork.Close())
        return false;
    AppLog::AddToLog("Add rsrc fork to '" + path + "'");
    return true;
}
