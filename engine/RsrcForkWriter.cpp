// Writes the missing resource fork of a text clipping or internet location
// from the property list in its data fork.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "cf/CFData.h"
#include "cf/CFDictionary.h"
#include "cf/CFPropertyListIO.h"
#include "cf/CFString.h"
#include "engine/EngineFiles.h"
#include "forks/CarriedBytes.h"
#include "forks/ExaminationCache.h"
#include "forks/FileIdentity.h"
#include "forks/WritePoints.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"
#include "resfork/Helpers.h"
#include "resfork/MacResourceFork.h"

#include <QList>

#include <cerrno>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

using ResourceForkReplacement::MacResourceFork;

namespace {

constexpr int64_t kContentID = 256;

bool hasBookmarkPrefix(const QByteArray &data)
{
    return data.size() >= 12 && data.startsWith("book") && data.mid(4, 4) == QByteArray(4, '\0') &&
           data.mid(8, 4) == "mark";
}

// The dictionary under key, or nil when the value is absent or no
// dictionary.
CFDictionaryPtr dictionaryFor(const CFDictionary &dict, const QString &key)
{
    return std::dynamic_pointer_cast<CFDictionary>(dict.Value(CoreFoundation::CFString(key)));
}

// A key's text (the keys of a property-list dictionary are strings).
QString keyText(const CFTypePtr &key)
{
    return std::dynamic_pointer_cast<CFString>(key) ? key->VariantValue().toString() : QString();
}

// The bytes of content values: data as it is, a string in UTF-8. A value
// that many entries share is read once and its bytes are shared, so a list
// that names one large value under many codes holds it once.
class ContentReader {
public:
    // False for a value of another kind, which has no content.
    bool read(const CFTypePtr &value, QByteArray &bytes)
    {
        const CFTypeRef ref = value ? value->Reference() : nullptr;
        if (const auto known = mRead.find(ref); ref && known != mRead.end()) {
            bytes = known->second;
            return true;
        }
        if (std::dynamic_pointer_cast<CFData>(value))
            bytes = value->VariantValue().toByteArray();
        else if (std::dynamic_pointer_cast<CFString>(value))
            bytes = value->VariantValue().toString().toUtf8();
        else
            return false;
        if (ref)
            mRead.emplace(ref, bytes);
        return true;
    }

private:
    // Standard maps here and below: running out of memory while inserting
    // raises (the repair fails), where Qt's hash tables end the program.
    std::unordered_map<CFTypeRef, QByteArray> mRead;
};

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
        if (const auto at = mIndex.find(code); at != mIndex.end()) {
            mEntries[at->second].second = std::move(bytes);
            return;
        }
        mEntries.append({code, std::move(bytes)});
        try {
            mIndex.emplace(code, mEntries.size() - 1);
        } catch (...) {
            mEntries.removeLast();
            throw;
        }
    }
    const QList<std::pair<QString, QByteArray>> &entries() const { return mEntries; }

private:
    QList<std::pair<QString, QByteArray>> mEntries;
    std::map<QString, qsizetype> mIndex;
};

// The resources a text clipping's or an internet location's property list
// gives its new fork (type code, content), in the order they are written;
// nothing when the list gives none. `bookmark` tells data that is no
// property list but bookmark data.
std::optional<MergedTable> resourcesOfList(const QByteArray &data, bool clipping, bool webloc,
                                           bool &bookmark)
{
    QString error;
    const CFPropertyListPtr list = CoreFoundation::NewCFPropertyListFromXML(data, 0, error);
    if (!list || !error.isEmpty()) {
        bookmark = hasBookmarkPrefix(data);
        return std::nullopt;
    }
    const CFDictionaryPtr top = std::dynamic_pointer_cast<CFDictionary>(list);
    if (IsNil(top))
        return std::nullopt;
    MergedTable resources;
    ContentReader contents;
    if (clipping) {
        if (const CFDictionaryPtr types = dictionaryFor(*top, QStringLiteral("OSType-Data"))) {
            for (const CFTypePtr &key : types->Keys()) {
                const QString code = keyText(key);
                QByteArray bytes;
                if (isTypeCode(code) && contents.read(types->Value(key), bytes))
                    resources.put(code, bytes);
            }
        }
        if (const CFDictionaryPtr utis = dictionaryFor(*top, QStringLiteral("UTI-Data"))) {
            for (const CFTypePtr &key : utis->Keys()) {
                const QString code = MainWinEngine::UTIToScrapType(keyText(key));
                QByteArray bytes;
                if (!code.isEmpty() && isTypeCode(code) && contents.read(utis->Value(key), bytes))
                    resources.put(code, bytes);
            }
        }
    } else if (webloc) {
        const CFStringPtr url = std::dynamic_pointer_cast<CFString>(
            top->Value(CoreFoundation::CFString(QStringLiteral("URL"))));
        const QString text = url ? url->VariantValue().toString() : QString();
        // A lone surrogate has no UTF-8 form: encoding would put another
        // character in its place and write a different URL.
        if (text.isEmpty() || !text.isValidUtf16())
            return std::nullopt;
        const QByteArray bytes = text.toUtf8();
        resources.put(QStringLiteral("URL "), bytes);
        resources.put(QStringLiteral("TEXT"), bytes);
    }
    if (resources.entries().isEmpty())
        return std::nullopt;
    return resources;
}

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

MainWinEngine::StepOutcome MainWinEngine::addRsrcFork(const FolderItemPtr &f, const QString &uti,
                                                      ProcessingResult &result)
{
    // -1 is a companion that cannot be read or parsed: it is never replaced.
    if (Helpers::ResourceForkLength(f) != 0 || enginefiles::isSymlink(f->ReadPath()))
        return {};
    // The data file's bytes go into the companion, which must let in no
    // reader the data file keeps out.
    const forks::CarriedBytes carried;
    QByteArray data;
    if (std::optional<StepOutcome> stop = readForkSource(f, data))
        return *stop;
    bool bookmark = false;
    const std::optional<MergedTable> resources = resourcesOfList(
        data, uti == QLatin1String("com.apple.finder.textclipping"), isWebloc(uti), bookmark);
    result.hasBookmarkPrefix = bookmark;
    if (!resources)
        return {};
    return writeNewResourceFork(f, resources->entries(), carried);
}

std::optional<MainWinEngine::StepOutcome> MainWinEngine::readForkSource(const FolderItemPtr &f,
                                                                        QByteArray &data)
{
    if (f->Length() > enginefiles::kMaxWholeFileRead)
        return StepOutcome::failed(RowStatus::failed(rowreason::kTooLarge), false);
    const QByteArray path = f->ReadPath();
    struct stat read {
    }, examined{};
    errno = 0;
    if (!enginefiles::readDataFork(path, data, &read)) {
        const int err = errno;
        return err ? StepOutcome::failed(RowStatus::failed(err)) : StepOutcome();
    }
    if (data.isEmpty())
        return StepOutcome();
    forks::reachWritePoint(kForkSourceReadWritePoint);
    // What is written comes from the file examined, never from another
    // that took its name meanwhile.
    if (forks::examinedLstat(path, examined) && !forks::sameFile(read, examined)) {
        StepOutcome changed;
        changed.changedMeanwhile = true;
        return changed;
    }
    return std::nullopt;
}

MainWinEngine::StepOutcome
MainWinEngine::writeNewResourceFork(const FolderItemPtr &f,
                                    const QList<std::pair<QString, QByteArray>> &resources,
                                    const forks::CarriedBytes &carried)
{
    // The created fork is written once, at the close: a resource that cannot
    // be added drops the whole fork, so the file keeps no partial or empty
    // fork that would pass for a repaired one.
    if (const int err = changePlaceError(*f))
        return StepOutcome::failed(folderPlaceStatus(err), false);
    MacResourceFork fork(FolderItem::fromNativePath(f->ChangePath()), true);
    if (!fork.IsOpen()) {
        const int err = fork.OpenErrno();
        return err ? StepOutcome::failed(RowStatus::failed(err)) : StepOutcome();
    }
    // A fork left open (a resource not added, an exception) is discarded
    // by its destructor: only the Close below writes.
    for (const auto &[type, bytes] : resources) {
        if (!fork.AddResource(bytes, type, kContentID, QByteArray()))
            return {};
    }
    // Made before the write: once it is made, nothing keeps it from the log.
    enginefiles::ChangeLine line("Add rsrc fork to %1", *f);
    if (!fork.Close()) {
        switch (carried.refusal()) {
        case forks::CarryRefusal::OtherOwner:
            return StepOutcome::failed(RowStatus::failed(rowreason::kOtherOwner), false);
        case forks::CarryRefusal::SourceUnknown:
            return StepOutcome::failed(RowStatus::failed(carried.sourceError()), false);
        case forks::CarryRefusal::None:
            break;
        }
        const int err = fork.CloseErrno();
        StepOutcome failed = StepOutcome::failed(err ? RowStatus::failed(err) : RowStatus());
        failed.folderBusy = fork.CloseError() == FolderItem::kFolderBusy;
        return failed;
    }
    changeMade(RowStatus::of(RowStatus::Kind::Updated));
    line.add(*f);
    return StepOutcome::written();
}
