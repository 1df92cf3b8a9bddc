// The per-file decision: which files are listed, with which status, and
// which are repaired.
#include "engine/MainWinEngine.h"

#include "app/SystemLog.h"
#include "engine/EngineFiles.h"
#include "forks/ExaminationCache.h"
#include "forks/FileIdentity.h"
#include "forks/FolderRef.h"
#include "forks/ForkStore.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"
#include "forks/PathNames.h"
#include "launchservices/UTType.h"
#include "resfork/Helpers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace {

const QString kTextClipping = QStringLiteral("com.apple.finder.textclipping");
const QString kInternetLocation = QStringLiteral("com.apple.internet-location");
// True when the file's companion is an AppleDouble file, but not one as a
// Mac writes it (entries that overlap, too many of them). A "._" file of
// another kind is a file of its own, listed as such.
bool companionRefused(const QByteArray &path)
{
    forks::appledouble::Companion companion;
    bool isCompanion = false;
    return forks::readCompanion(path, companion) == forks::Status::Malformed &&
           forks::isCompanionFile(forks::companionPath(path), isCompanion) == 0 && isCompanion;
}

// A run that may override permissions acts as the file's owner in a
// folder others may change: the kernel refuses what the owner could not
// do. `othersMayChange` and `lookError` are the folder's, as its listing
// found them; unset, the folder is looked at now. The errno value of a
// failure to take that identity; 0 otherwise.
int actAsOwnerOf(const FolderItem &f, bool mayOverride, std::optional<bool> othersMayChange,
                 int lookError, std::optional<forks::ActAsOwner> &owner)
{
    if (!mayOverride)
        return 0;
    struct stat listed {};
    if (const forks::FolderRefPtr folder = f.ListedIn();
        folder && forks::cachedLstat(f.ReadPath(), listed)) {
        if (othersMayChange)
            owner.emplace(listed, *othersMayChange, lookError);
        else
            owner.emplace(folder->fd(), listed);
        // Finder info read before, as the runner, is read again as the
        // owner: only what the owner may read decides anything.
        if (owner->acting() && owner->error() == 0)
            forks::forgetCompanionRead(f.ReadPath());
    }
    return owner ? owner->error() : 0;
}

ProcessingResult &createIfNone(ProcessingResultPtr &result, const FolderItemPtr &f,
                               const QString &uti)
{
    if (!result)
        result = std::make_shared<ProcessingResult>(f, uti);
    return *result;
}

// Why the file's companion, which is there, could not be read: the
// system's error of looking at it now, or else what the read found; None
// when it was read.
RowStatus companionUnreadable(const FolderItem &f)
{
    forks::appledouble::Companion companion;
    QString error;
    if (forks::readCompanion(f.ReadPath(), companion, &error) != forks::Status::IoError)
        return {};
    bool isCompanion = false;
    const int err = forks::isCompanionFile(forks::companionPath(f.ReadPath()), isCompanion);
    if (forks::lookupOf(err) == forks::Lookup::Failed)
        return RowStatus::failed(err);
    return error.isEmpty() ? RowStatus::failed(rowreason::kCompanionUnreadable)
                           : RowStatus::saying(RowStatus::Kind::Failed, error);
}

// This process's examination of one file, for as long as it lives: an
// examination of the same file (its device and inode, or its path when it
// cannot be looked at) in another window waits for it.
class ExaminingFile {
public:
    struct Key {
        dev_t device = 0;
        ino_t inode = 0;
        QByteArray path; // only for a file that could not be looked at
        bool operator<(const Key &other) const
        {
            return std::tie(device, inode, path) < std::tie(other.device, other.inode, other.path);
        }
    };
    // The key of `f`, through the examination's look at it.
    static Key keyOf(const FolderItem &f)
    {
        struct stat st {};
        if (forks::cachedLstat(f.ReadPath(), st))
            return {st.st_dev, st.st_ino, QByteArray()};
        return {0, 0, f.NativePath()};
    }

    // Waits for the file's turn, or until stopped() holds (taken() false).
    ExaminingFile(Key key, const std::function<bool()> &stopped) : mKey(std::move(key))
    {
        while (!tryTake()) {
            if (stopped())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mTaken = true;
    }
    ~ExaminingFile()
    {
        if (mTaken) {
            const std::lock_guard lock(mutex());
            keys().erase(mKey);
        }
    }
    ExaminingFile(const ExaminingFile &) = delete;
    ExaminingFile &operator=(const ExaminingFile &) = delete;
    bool taken() const { return mTaken; }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    // Guarded by mutex().
    static std::set<Key> &keys()
    {
        static std::set<Key> k;
        return k;
    }
    bool tryTake()
    {
        const std::lock_guard lock(mutex());
        return keys().insert(mKey).second;
    }

    Key mKey;
    bool mTaken = false;
};

} // namespace

bool MainWinEngine::UTIConformsTo(const QString &uti, const QString &parentUTI)
{
    return UTTypeConformsTo(uti, parentUTI);
}

RowStatus MainWinEngine::folderPlaceStatus(int err)
{
    return err == forks::FolderRef::kOtherFolder ? RowStatus::of(RowStatus::Kind::FolderChanged)
                                                 : RowStatus::failed(err);
}

MainWinEngine::StepOutcome MainWinEngine::StepOutcome::written()
{
    StepOutcome outcome;
    outcome.wrote = true;
    return outcome;
}

MainWinEngine::StepOutcome MainWinEngine::StepOutcome::failed(const RowStatus &status, bool inDoubt)
{
    StepOutcome outcome;
    outcome.failure = status;
    outcome.inDoubt = inDoubt;
    return outcome;
}

MainWinEngine::StepOutcome MainWinEngine::StepOutcome::busy()
{
    StepOutcome outcome;
    outcome.folderBusy = true;
    return outcome;
}

MainWinEngine::StepOutcome &MainWinEngine::StepOutcome::operator+=(const StepOutcome &later)
{
    wrote = wrote || later.wrote;
    inDoubt = inDoubt || later.inDoubt;
    changedMeanwhile = changedMeanwhile || later.changedMeanwhile;
    // A step given up on a busy folder is listed as such (see processFile):
    // only a failure before it is kept.
    if (failure.isNone() && !folderBusy && !later.folderBusy)
        failure = later.failure;
    folderBusy = folderBusy || later.folderBusy;
    return *this;
}

bool MainWinEngine::isWebloc(const QString &uti) const
{
    return UTIConformsTo(uti, kInternetLocation);
}

void MainWinEngine::processFile(const FolderItemPtr &f, bool update, bool addExt,
                                const RunState &run, bool folderMoved)
{
    // Two windows may walk overlapping trees: they take turns on a file,
    // and only on it. The other window's examination of this file may be
    // waiting for a busy folder: this one waits too, but never past Stop.
    // Files elsewhere go on meanwhile.
    const ExaminingFile turn(ExaminingFile::keyOf(*f), [this] { return mCancel || mClosing; });
    if (!turn.taken())
        return;
    try {
        prepareMadeChange(f);
        // Changes refused for this file alone end with it.
        RunState here = run;
        // Where the owner's identity cannot be taken, nothing is changed.
        // The folder's part of that decision is its listing's.
        const std::optional<bool> others =
            run.folderOthers ? std::optional<bool>(run.folderOthers->mayChange) : std::nullopt;
        const int folderLookError = run.folderOthers ? run.folderOthers->lookError : 0;
        std::optional<forks::ActAsOwner> owner;
        if (const int err = actAsOwnerOf(*f, mMayOverride, others, folderLookError, owner))
            here = here.refusing(RowStatus::of(RowStatus::Kind::NotChanged, err));
        // The walk passes over alias files, told by Finder info read as
        // the owner. Where the folder could not be looked at, nothing is
        // changed, and the file is read as the runner to list what it
        // needs (the owner may not even enter a folder only root may
        // change).
        if (run.aliasesSkipped) {
            std::optional<forks::ActingAsRunner> asRunner;
            if (owner && owner->error() != 0)
                asRunner.emplace();
            if (f->Alias())
                return;
        }
        // The name examined: the examination may rename the file.
        const QByteArray examinedName = f->Name();
        const Examination first = examineFile(f, update, addExt, here);
        ProcessingResultPtr result = first.result;
        const StepOutcome &outcome = first.outcome;
        // A file only looked at was read through its folder as listed: the
        // folder's place matters only where a change was tried (each writer
        // checked it just before its change), or where the walk found it
        // moved.
        const bool changeTried = outcome.wrote || outcome.inDoubt || outcome.folderBusy ||
                                 outcome.changedMeanwhile || !outcome.failure.isNone() ||
                                 (result && result->didAddExt);
        const int placeError = folderMoved || changeTried ? first.file->FolderPlaceError() : 0;
        if (placeError == forks::FolderRef::kOtherFolder) {
            // Moved before or during the examination (which read the file
            // through the folder as listed): what was written stays where
            // the folder went, and the row leads there; otherwise nothing
            // was done. Every file of the listing gets its row.
            if (!result)
                result = folderChangedRow(first.file, first.uti);
            if (outcome.wrote || result->didAddExt) {
                result->f = FolderItem::fromNativePath(first.file->PathNow());
                result->f->setListedIn(first.file->ListedIn());
            } else {
                result->state = RowStatus::of(RowStatus::Kind::FolderChanged);
                result->updated = false;
            }
        } else if (placeError != 0 && !outcome.wrote && !(result && result->didAddExt)) {
            // Where the folder is could not be checked: what the row would
            // say of the file as listed is not known to hold. (A change was
            // made only where the writer found the folder in place.)
            if (!result)
                result = std::make_shared<ProcessingResult>(first.file, first.uti);
            result->state = RowStatus::failed(placeError);
            result->updated = false;
        } else if (outcome.folderBusy) {
            if (!result)
                result = std::make_shared<ProcessingResult>(first.file, first.uti);
            // A step that failed before the busy one stays the row's status.
            result->state = outcome.failure.isNone() ? RowStatus::of(RowStatus::Kind::FolderBusy)
                                                     : outcome.failure;
            result->updated = false;
            result->canUpdate = true; // once the folder is free
        } else if ((outcome.changedMeanwhile || (outcome.inDoubt && changedSince(first))) &&
                   first.file->FolderInPlace()) {
            // Another program or instance changed the file while it was
            // being repaired: what counts is the file as it is now, looked
            // at once more, with nothing remembered of the first look.
            const FolderItemPtr again = FolderItem::fromNativePath(first.file->NativePath());
            again->setListedIn(first.file->ListedIn());
            const forks::ExaminationScope fresh(again->ReadPath());
            // As its owner now: one given to someone else meanwhile is
            // changed only as that owner could.
            std::optional<forks::ActAsOwner> ownerNow;
            RunState now = here;
            if (const int err =
                    actAsOwnerOf(*again, mMayOverride, others, folderLookError, ownerNow))
                now = here.refusing(RowStatus::of(RowStatus::Kind::NotChanged, err));
            const Examination second = examineFile(again, update, addExt, now);
            if (second.found || second.result) {
                // As it is now, or why it could not be looked at.
                result = second.result;
            } else {
                // Gone.
                if (!result)
                    result = std::make_shared<ProcessingResult>(first.file, first.uti);
                result->state = RowStatus::failed(ENOENT);
                result->updated = false;
            }
            if (result)
                result->path = // the row stays the one examined
                    forks::joinPath(forks::folderOf(first.file->NativePath()), examinedName);
        }
        if (result)
            appendResult(std::move(result), here.changesRefused);
        mMade = MadeChange();
    } catch (...) {
        // One file's failure never ends the run, and the file is listed so
        // that the user learns of it: as a change made left it, once one
        // is on disk.
        if (mMade.made)
            listMadeChange();
        else
            stepFailed(f);
        mMade = MadeChange();
    }
}

int MainWinEngine::changePlaceError(const FolderItem &f) const
{
    if (const int err = f.FolderPlaceError())
        return err;
    // A folder only the runner could change when it was listed is looked
    // at again: the run acts as itself there, with its overrides.
    const forks::FolderRefPtr folder = f.ListedIn();
    if (!mMayOverride || !folder || forks::actingForFiles())
        return 0;
    int lookError = 0;
    if (!forks::othersMayChange(folder->fd(), &lookError))
        return 0;
    return lookError ? lookError : forks::FolderRef::kOtherFolder;
}

ProcessingResultPtr MainWinEngine::folderChangedRow(const FolderItemPtr &f, const QString &uti)
{
    // A type the examination did not take is read through the listed
    // folder's descriptor, where the file still is.
    const auto result = std::make_shared<ProcessingResult>(
        f, uti.isEmpty() ? Helpers::UTI(FolderItem::fromNativePath(f->ReadPath())) : uti);
    result->state = RowStatus::of(RowStatus::Kind::FolderChanged);
    return result;
}

void MainWinEngine::listAsFailed(const FolderItemPtr &f, const RowStatus &status)
{
    try {
        // The row holds a copy without the folder's listing: a listing holds
        // the folder, and through it the folders above, open.
        const auto result =
            std::make_shared<ProcessingResult>(std::make_shared<FolderItem>(*f), QString());
        result->state = status;
        appendResult(result);
    } catch (...) {
        // Out of memory even for the row: the system log has the file,
        // when there is room for that.
        try {
            systemlog::write("failed to list a file: ", f->NativePath());
        } catch (...) {
        }
    }
}

MainWinEngine::Examination MainWinEngine::examineFile(const FolderItemPtr &f, bool update,
                                                      bool addExt, const RunState &run)
{
    Examination exam;
    exam.file = f;
    if (!canExamine(exam))
        return exam;
    const bool hasRsrc = exam.rsrcLength > 0;
    const bool hasData = f->Length() > 0;
    if (!hasRsrc && !hasData)
        return exam;
    // Taken once, before the type-code check may rename the file.
    const QString uti = Helpers::UTI(f);
    exam.uti = uti;
    // A file whose changes are refused is examined as asked, so that its row
    // says what it needs, and changes nothing.
    const bool mayAddExt = addExt && !run.refused();
    exam.outcome += updateExtensionIfMissing(exam.file, uti, mayAddExt, exam.result);

    const bool modify = (run.mayModifyFiles || update) && !run.refused();
    if (uti == kTextClipping || isWebloc(uti)) {
        exam.outcome += examineClassicFile(exam, hasData, hasRsrc, update, modify);
    } else if (mIgnoreOthers) {
        // Only a finding of the type-code check is listed.
    } else if (hasRsrc && !hasData) {
        if (!exam.result)
            createIfNone(exam.result, exam.file, uti).state =
                RowStatus::of(RowStatus::Kind::RsrcForkOnly);
    } else if (hasData && !hasRsrc) {
        exam.outcome += examineDataForkOnlyFile(exam.file, uti, modify, mayAddExt, run.descriptions,
                                                exam.result);
    }
    settleRow(exam);
    return exam;
}

bool MainWinEngine::canExamine(Examination &exam)
{
    const FolderItemPtr &f = exam.file;
    exam.found = forks::cachedLstat(f->ReadPath(), exam.seen);
    if (!exam.found && forks::lookupOf(errno) == forks::Lookup::Failed) {
        // Only a file that is gone is no file.
        exam.result = std::make_shared<ProcessingResult>(f, QString());
        exam.result->state = RowStatus::failed(errno);
        return false;
    }
    if (enginefiles::isUnreadableCompanion(f->ReadPath()))
        return false;
    exam.rsrcLength = Helpers::ResourceForkLength(f);
    if (exam.rsrcLength >= 0)
        return true;
    if (exam.found && companionRefused(f->ReadPath())) {
        // A refused companion is never rewritten: the file is listed, with
        // why. (One this user may not read lists nothing, as its file.)
        exam.result = std::make_shared<ProcessingResult>(f, QString());
        exam.result->state = RowStatus::failed(rowreason::kDamagedCompanion);
        return false;
    }
    // A companion that is there but could not be read (as opposed to one
    // that is no AppleDouble file) leaves the file's forks and Finder info
    // unknown: nothing is decided or changed on a guess, and the row says
    // why.
    if (const RowStatus why = companionUnreadable(*f); !why.isNone()) {
        exam.result = std::make_shared<ProcessingResult>(f, QString());
        exam.result->state = why;
        return false;
    }
    return true;
}

MainWinEngine::StepOutcome MainWinEngine::examineClassicFile(Examination &exam, bool hasData,
                                                             bool hasRsrc, bool update, bool modify)
{
    ProcessingResultPtr &result = exam.result;
    const FolderItemPtr &file = exam.file;
    const QString &uti = exam.uti;
    const bool webloc = isWebloc(uti);
    if (hasData && (hasRsrc || (webloc && !update))) {
        // Complete (a location needs no fork to be read, only to be kept).
        if (!update && mIgnoreUpdated && !result)
            return {};
        ProcessingResult &r = createIfNone(result, file, uti);
        if (r.state.isNone())
            r.state = RowStatus::of(RowStatus::Kind::Complete);
        r.updated = true;
        if (!hasRsrc)
            r.canUpdate = true;
        return {};
    }
    ProcessingResult &r = createIfNone(result, file, uti);
    if (!modify) {
        r.needsUpdate = true;
        r.canUpdate = true;
        r.state = RowStatus::of(RowStatus::Kind::NeedsUpdate);
        return {};
    }
    StepOutcome repair;
    if (hasRsrc && !hasData) {
        repair = addDataFork(file, uti);
    } else if (hasData && !hasRsrc) {
        repair = addRsrcFork(file, uti, r);
        if (!repair.wrote && r.hasBookmarkPrefix)
            repair = rewriteBookmark(file);
    }
    if (repair.wrote) {
        r.updated = true;
        r.state = RowStatus::of(RowStatus::Kind::Updated);
    } else {
        repair.inDoubt = true;
        if (repair.failure.isNone())
            repair.failure = RowStatus::of(RowStatus::Kind::Failed);
    }
    return repair;
}

void MainWinEngine::settleRow(Examination &exam)
{
    // The row tells the first change that failed, whatever a later step
    // did or said.
    if (exam.result && !exam.outcome.failure.isNone())
        exam.result->state = exam.outcome.failure;
    if (exam.outcome.wrote) {
        // What this examination wrote is no change by another program: a
        // second look compares with the file as this one left it.
        exam.found = ::lstat(exam.file->ReadPath().constData(), &exam.seen) == 0;
        exam.rsrcLength = Helpers::ResourceForkLength(exam.file);
    }
}

bool MainWinEngine::changedSince(const Examination &exam)
{
    const QByteArray path = exam.file->ReadPath();
    // Gone is a change; a look that failed tells nothing, and the row
    // keeps what the examination found.
    struct stat now {};
    if (const forks::Lookup look = forks::lookAt(path, now); look != forks::Lookup::Present)
        return look == forks::Lookup::Absent;
    const struct stat &seen = exam.seen;
    if (!exam.found || !forks::sameFile(now, seen) || now.st_size != seen.st_size ||
        now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec)
        return true;
    // Read from the disk, not from what this examination remembers.
    const forks::ExaminationScope fresh(path);
    return Helpers::ResourceForkLength(FolderItem::fromNativePath(path)) != exam.rsrcLength;
}

void MainWinEngine::setupLegacyOSTypes()
{
    loadLegacyOSTypes();
}

void MainWinEngine::setupFileCmdTypes()
{
    loadFileCmdTypes();
}

bool MainWinEngine::legacyOSTypesLoaded()
{
    return gLegacyOSTypes() != nullptr;
}
