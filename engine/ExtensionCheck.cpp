// Name extensions from the type-code table, and renaming.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "forks/FileModes.h"
#include "forks/WritePoints.h"
#include "launchservices/UTType.h"
#include "resfork/BSD.h"
#include "resfork/Helpers.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFourSpaces = 0x20202020;
constexpr uint16_t kExecuteBits = 0111;
// The extension was added but the execute bits could not be cleared.
const QString kExecutableStayedStatus = QStringLiteral("added ext (still executable)");

QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lower;
}

// The declared type an extension or a type code names; empty when the type
// table does not know it (a dynamic identifier says nothing about the file).
QString declaredType(const QString &tagClass, const QString &tag)
{
    const QString uti = UTTypeCreatePreferredIdentifierForTag(tagClass, tag);
    return UTTypeIsDeclared(uti) ? uti : QString();
}

// True when the name's extension already names the file's type: it is the
// mapped one in any letter case ("JPG" for jpg), or one the type table takes
// for the same type as the code or the mapped extension ("jpeg" for 'JPEG',
// "tiff" for tif).
bool extensionNamesType(const QString &ext, const QString &mapped, const QString &code)
{
    if (asciiLower(ext) == asciiLower(mapped))
        return true;
    const QString named = declaredType(kUTTagClassFilenameExtension, ext);
    if (named.isEmpty())
        return false;
    for (const QString &type : {declaredType(kUTTagClassOSType, code),
                                declaredType(kUTTagClassFilenameExtension, mapped)}) {
        if (!type.isEmpty() && named.compare(type, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

MainWinEngine::StepOutcome MainWinEngine::updateExtensionIfMissing(FolderItemPtr &f,
                                                                   const QString &uti, bool addExt,
                                                                   ProcessingResultPtr &result)
{
    const QString code = Helpers::MacType(f);
    const uint32_t key = Helpers::Str4ToInt(code);
    const QString ext = QString::fromUtf8(f->NameExtension());
    const OSTypeTable *table = gLegacyOSTypes();

    if (table && table->contains(key)) {
        const QString mapped = table->value(key);
        if (mapped.isEmpty() || mapped == QLatin1String("-"))
            return {}; // a known type that takes no extension
        // A "TEXT" file keeps any extension it has.
        if (!ext.isEmpty() &&
            (code == QLatin1String("TEXT") || extensionNamesType(ext, mapped, code)))
            return {};
        result = std::make_shared<ProcessingResult>(f, uti);
        if (addExt)
            return addExtension(f, mapped, *result);
        result->newExt = mapped;
        if (!ext.isEmpty())
            result->status = QStringLiteral("possibly wrong ext");
        return {};
    }
    if (!ext.isEmpty() || key == kFourSpaces || key == 0 || mIgnoreOthers)
        return {};
    result = std::make_shared<ProcessingResult>(f, uti);
    result->status = QStringLiteral("unknown type '") + code + QLatin1Char('\'');
    return {};
}

MainWinEngine::StepOutcome MainWinEngine::addExtension(FolderItemPtr &f, const QString &ext,
                                                       ProcessingResult &result)
{
    // The execute bits are cleared before the rename, so a kill between
    // the two leaves a file that the next run renames, never a renamed file
    // that keeps them (the next run would not look at it again).
    // A volume that keeps no modes may refuse the change, or accept it and
    // keep the bits: they count as cleared only when they are gone.
    if (!f->FolderInPlace()) {
        result.status = kFolderChangedStatus;
        result.newExt = ext;
        return StepOutcome::failed(result.status, false);
    }
    const QByteArray oldPath = f->ChangePath();
    uint16_t mode = 0;
    uint16_t modeNow = 0;
    const bool executable = BSD::lstat_get_mode(oldPath, mode) && (mode & kExecuteBits);
    bool bitsCleared = false;
    QString bitsStayed; // why the bits could not be cleared
    if (executable) {
        if (BSD::chmod(oldPath, mode & ~kExecuteBits & 07777) != 0) {
            // A volume that keeps no modes refuses any change: its bits mean
            // nothing. The refusal of another user's file, or any other
            // error, leaves bits that do.
            const int err = errno;
            struct stat st {};
            if (!forks::filemodes::refusedByVolume(err) ||
                (::lstat(oldPath.constData(), &st) == 0 && st.st_uid != ::geteuid()))
                bitsStayed = QString::fromLocal8Bit(std::strerror(err));
        } else {
            bitsCleared = BSD::lstat_get_mode(oldPath, modeNow) && !(modeNow & kExecuteBits);
        }
    }
    forks::reachWritePoint(kExtensionWritePoint);
    // Never replaces an existing file; the companion moves along.
    if (!f->setName(f->Name() + '.' + ext.toUtf8())) {
        const int code = f->LastErrorCode();
        if (bitsCleared)
            BSD::chmod(oldPath, mode & 07777); // a failed rename changes nothing
        result.status = code == FolderItem::kAccessDenied ? QStringLiteral("failed (no permission)")
                        : code == FolderItem::kFolderBusy ? kFolderBusyStatus
                        : code == FolderItem::kFolderUnlockable
                            ? QStringLiteral("folder cannot be locked")
                            : QStringLiteral("failed (%1)").arg(code);
        result.newExt = ext;
        StepOutcome failed = StepOutcome::failed(result.status);
        failed.folderBusy = code == FolderItem::kFolderBusy;
        return failed;
    }
    AppLog::AddToLog("Rename '" + result.path + "' by adding extension '." + ext.toUtf8() + "'");
    result.status = QStringLiteral("added ext");
    result.didAddExt = true;
    if (bitsCleared)
        AppLog::AddToLog("Remove executable flags from '" + f->NativePath() + "'");
    if (bitsStayed.isEmpty())
        return {};
    AppLog::AddToLog("Executable flags stayed on '" + f->NativePath() +
                     "': " + bitsStayed.toUtf8());
    result.status = kExecutableStayedStatus;
    // Kept as the row's status: the bits are a change that was not made.
    return StepOutcome::failed(result.status, false);
}
