// Name extensions from the type-code table, and renaming.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FileModes.h"
#include "forks/FolderRef.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"
#include "forks/PathNames.h"
#include "forks/UniqueFd.h"
#include "forks/WritePoints.h"
#include "launchservices/UTType.h"
#include "resfork/Helpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFourSpaces = 0x20202020;
constexpr uint16_t kExecuteBits = 0111;

// The status of a rename refused with FolderItem's `code`: a name taken
// keeps its classic code, as does a refusal ("no permission"); any other
// failure is told in the system's words.
RowStatus renameFailure(int code)
{
    switch (code) {
    case FolderItem::kAccessDenied:
        return RowStatus::failed(rowreason::kNoPermission);
    case FolderItem::kDuplicateName:
        return RowStatus::failed(rowreason::kNameTaken);
    case FolderItem::kFileNotFound:
        return RowStatus::failed(ENOENT);
    case FolderItem::kBadName:
        return RowStatus::failed(ENAMETOOLONG);
    case FolderItem::kFolderBusy:
        return RowStatus::of(RowStatus::Kind::FolderBusy);
    case FolderItem::kFolderUnlockable:
        return RowStatus::of(RowStatus::Kind::FolderUnlockable);
    case -forks::FolderRef::kOtherFolder:
        return RowStatus::of(RowStatus::Kind::FolderChanged);
    default:
        return RowStatus::failed(code < 0 ? -code : EIO);
    }
}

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
            result->state = RowStatus::of(RowStatus::Kind::PossiblyWrongExt);
        return {};
    }
    if (!ext.isEmpty() || key == kFourSpaces || key == 0 || mIgnoreOthers)
        return {};
    result = std::make_shared<ProcessingResult>(f, uti);
    result->state = RowStatus::saying(RowStatus::Kind::UnknownType, code);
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
    result.newExt = ext; // proposed until the rename is made
    if (const int err = changePlaceError(*f))
        return StepOutcome::failed(folderPlaceStatus(err), false);
    // The mode change and its roll-back go to the file examined, held open
    // (O_PATH: no lease is broken, no device opened), never to whatever its
    // name names by then: another user may put a link to someone else's
    // file, or a folder, there meanwhile.
    const forks::FolderRefPtr folder = f->ListedIn();
    const UniqueFd file(filebytes::openFileAt(folder ? folder->fd() : AT_FDCWD,
                                              (folder ? f->Name() : f->NativePath()).constData(),
                                              O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {
    }, examined{};
    if (!file.valid() || ::fstat(file.get(), &held) != 0)
        return StepOutcome::failed(RowStatus::failed(errno));
    if (forks::examinedLstat(f->ReadPath(), examined) &&
        (!forks::sameFile(held, examined) || held.st_uid != examined.st_uid ||
         held.st_mode != examined.st_mode)) {
        // Another entry took the name: it is examined as it is now.
        StepOutcome changed = StepOutcome::failed(RowStatus::failed(rowreason::kFileChanged));
        changed.changedMeanwhile = true;
        return changed;
    }
    // A file with other names, whose owner is not the folder's, may be
    // anyone's file linked into a folder someone else controls: neither
    // its name nor its mode is changed from here.
    if (S_ISREG(held.st_mode) && held.st_nlink > 1) {
        struct stat folderStat {};
        const int looked = folder
                               ? ::fstat(folder->fd(), &folderStat)
                               : ::stat(forks::folderOf(f->NativePath()).constData(), &folderStat);
        if (looked != 0)
            return StepOutcome::failed(RowStatus::failed(errno));
        if (folderStat.st_uid != held.st_uid)
            return StepOutcome::failed(RowStatus::failed(rowreason::kOtherLinks), false);
    }
    const mode_t mode = held.st_mode & 07777;
    const bool executable = S_ISREG(held.st_mode) && (mode & kExecuteBits);
    bool bitsCleared = false;
    int bitsStayed = 0; // why the bits could not be cleared
    // The lines telling of the changes are made before any is, named where
    // the file is now (its folder may have been moved meanwhile): once a
    // change is made, nothing may keep its line from the log.
    const QByteArray oldName = f->Name();
    const QByteArray newName = oldName + '.' + ext.toUtf8();
    const QByteArray now = f->PathNow();
    AppLog::Line renameLine =
        AppLog::prepare("Rename %1 by adding extension %2",
                        {now == f->NativePath() ? result.path : now, "." + ext.toUtf8()});
    AppLog::Line bitsLine, bitsKeptLine;
    if (executable) {
        bitsLine = AppLog::prepare("Remove executable flags from %1",
                                   {forks::folderOf(now) + '/' + newName});
        bitsKeptLine = AppLog::prepare("Remove executable flags from %1", {now});
    }
    if (executable) {
        if (const int err =
                forks::filemodes::changeMode(file.get(), mode & ~mode_t(kExecuteBits))) {
            // A volume that keeps no modes refuses any change: its bits mean
            // nothing. The refusal of another user's file, or any other
            // error, leaves bits that do.
            if (!forks::filemodes::mayPass(forks::filemodes::Step::ChangeMode, err, file.get()) ||
                held.st_uid != forks::actingUid())
                bitsStayed = err;
        } else {
            forks::noteFileChange();
            struct stat after {};
            bitsCleared = ::fstat(file.get(), &after) == 0 && !(after.st_mode & kExecuteBits);
        }
    }
    if (bitsStayed) {
        // Renamed with its bits, it would keep them: no later run looks at
        // the bits of a file that has its extension. The rename waits for
        // a run that may clear them.
        return StepOutcome::failed(RowStatus::failed(bitsStayed), false);
    }
    forks::reachWritePoint(kExtensionWritePoint);
    // A privileged run renames as the owner examined: a file given to
    // someone else meanwhile, or another entry at its name, is examined
    // again as it is now (as its owner now), never renamed as the owner it
    // had.
    struct stat named {};
    const bool looked = ::fstatat(folder ? folder->fd() : AT_FDCWD,
                                  (folder ? f->Name() : f->NativePath()).constData(), &named,
                                  AT_SYMLINK_NOFOLLOW) == 0;
    const int lookError = looked ? 0 : errno;
    if (!looked || !forks::sameFile(named, held) || named.st_uid != held.st_uid) {
        // Bits that cannot be given back (the file is not the owner's
        // examined any more) were cleared: that is logged.
        if (bitsCleared && forks::filemodes::changeMode(file.get(), mode) != 0)
            AppLog::add(bitsKeptLine);
        if (lookError && !forks::isAbsence(lookError))
            return StepOutcome::failed(RowStatus::failed(lookError));
        StepOutcome changed = StepOutcome::failed(RowStatus::failed(rowreason::kFileChanged));
        changed.changedMeanwhile = true;
        return changed;
    }
    // Never replaces an existing file; the companion moves along.
    if (!f->setName(newName)) {
        const int code = f->LastErrorCode();
        if (bitsCleared)
            forks::filemodes::changeMode(file.get(), mode); // a failed rename changes nothing
        StepOutcome failed = StepOutcome::failed(renameFailure(code));
        failed.folderBusy = code == FolderItem::kFolderBusy;
        return failed;
    }
    changeMade(RowStatus::of(RowStatus::Kind::AddedExt), true);
    // Named where the file is now, when its folder was moved meanwhile and
    // there is memory to say so.
    try {
        if (const QByteArray renamed = f->PathNow();
            forks::folderOf(renamed) != forks::folderOf(now)) {
            renameLine =
                AppLog::prepare("Rename %1 by adding extension %2",
                                {forks::folderOf(renamed) + '/' + oldName, "." + ext.toUtf8()});
            if (bitsCleared)
                bitsLine = AppLog::prepare("Remove executable flags from %1", {renamed});
        }
    } catch (...) {
    }
    AppLog::add(renameLine);
    if (bitsCleared)
        AppLog::add(bitsLine);
    result.state = RowStatus::of(RowStatus::Kind::AddedExt);
    result.didAddExt = true;
    result.newExt.clear();
    return {};
}
