#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "app/SystemLog.h"
#include "engine/DescriptionBatch.h"
#include "engine/EngineFiles.h"
#include "forks/ExaminationCache.h"
#include "forks/FolderLock.h"
#include "forks/FolderRef.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"
#include "forks/PathNames.h"
#include "framework/ProcessRunner.h"
#include "launchservices/UTType.h"

#include <QObject>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

MainWinEngine::MainWinEngine() : mMainThreadContext(std::make_unique<QObject>())
{
    mFilenamesToIgnore.insert(QByteArray("Icon\r"));
    mFilenamesToIgnore.insert(QByteArray(".DS_Store"));
    mDirnamesToSkip.insert(QByteArray(".git"));
}

MainWinEngine::~MainWinEngine()
{
    closeEngine();
}

void MainWinEngine::AddFileForProcessing(const FolderItemPtr &item, int64_t flags,
                                         bool resolveAlias, const ItemPlacePtr &place)
{
    FolderItemPtr f = item;
    if (resolveAlias && f && f->Alias()) {
        if (const FolderItemPtr parent = f->Parent())
            f = parent->Child(f->Name());
    }
    if (!f)
        return;
    const QString key = f->URLPath();
    if (flags < 0)
        flags = (addExtChkValue() ? kFlagAddExt : 0) + (updateChkValue() ? kFlagUpdate : 0);
    // Resolved now, once: the run reaches the item from what is held here,
    // wherever its path leads by then.
    ResolvedItem resolved;
    if (place && !place->isFolder) {
        resolved.place = place;
    } else {
        resolved = ResolvedItem::of(f->NativePath(), mLastFilePlace.lock());
        if (resolved.place && !resolved.place->isFolder)
            mLastFilePlace = resolved.place;
    }
    {
        const std::lock_guard lock(mQueueMutex);
        mURLsToCheck.insert(key, flags, std::move(resolved));
    }
    armStartTimer();
}

int64_t MainWinEngine::updateFlagsFor(const ProcessingResult &row)
{
    return kFlagUpdate | (row.newExt.isEmpty() || row.didAddExt ? 0 : kFlagAddExt);
}

void MainWinEngine::startChecking()
{
    showResultList();
    if (mRunning || mClosing)
        return;
    // Loaded here as well as by the window's opening, so no worker can ever
    // read a table before it exists.
    setupLegacyOSTypes();
    setupFileCmdTypes();
    // The type tables too: none is built by the worker, where running out
    // of memory part-way would leave it half made.
    launchservices::buildTables();

    // The finished mark is cleared only when a run really starts: clearing
    // it while the previous worker is ending would lose that run's end.
    mFinished = false;
    mCancel = false;
    mMayModifyFiles = updateChkValue();
    mAddMissingExts = addExtChkValue();
    mIgnoreUpdated = ignoreUpdatedChkValue();
    mIgnoreOthers = ignoreOthersChkValue();
    showRunControls();
    mRunning = true;
    joinWorker(); // the previous worker has ended; a joinable thread must never be replaced
    if (const int err = mWorker.start([this] { processingThread_Run(); }, kWorkerStackSize))
        runNotStarted(err);
}

void MainWinEngine::runNotStarted(int err)
{
    // No worker (the user's process limit, a container's pids.max): every
    // queued item is listed with why, and the window ends the run as it
    // ends any other.
    UrlQueue queue;
    {
        const std::lock_guard lock(mQueueMutex);
        std::swap(queue, mURLsToCheck);
    }
    for (const UrlQueue::Entry &entry : queue.entries()) {
        if (const FolderItemPtr item = FolderItem::fromURL(entry.url))
            listAsFailed(item, RowStatus::of(RowStatus::Kind::WorkerNotStarted, err));
    }
    mFinished = true;
    runStarted();
    handleRunFinished();
}

MainWinEngine::ResultBatch MainWinEngine::takeResults()
{
    ResultBatch batch;
    batch.finished = mFinished.load();
    const std::lock_guard lock(mResultsMutex);
    batch.results.swap(mResults);
    return batch;
}

void MainWinEngine::closeEngine()
{
    mCancel = true;
    mClosing = true;
    joinWorker();
}

void MainWinEngine::tellLogTrouble()
{
    if (const std::optional<QString> why = AppLog::takeUntoldTrouble())
        listAsFailed(FolderItem::fromNativePath(AppLog::logPath()),
                     RowStatus::saying(RowStatus::Kind::LogNotWritten, *why));
}

void MainWinEngine::joinWorker()
{
    if (mWorker.joinable())
        mWorker.join();
}

void MainWinEngine::appendResult(ProcessingResultPtr result, const RowStatus &refused)
{
    if (!refused.isNone() && (result->needsUpdate || !result->newExt.isEmpty()))
        result->state = refused;
    // The row keeps the folder it was listed in, for Update.
    if (!result->place && result->f) {
        if (const forks::FolderRefPtr in = result->f->ListedIn())
            result->place = placeOfRowsIn(in);
    }
    // The one place a row's text is made.
    result->status = rowText(result->state);
    result->typeText = result->describeType();
    result->shareTexts();
    const std::lock_guard lock(mResultsMutex);
    mResults.push_back(std::move(result));
}

namespace {

// Qt's event queue already orders a posted call after its posting; this lock
// states that order in a form thread checkers see as well, since the queue's
// own locking happens inside the uninstrumented Qt library.
std::mutex &handOffMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A rename stopped half-way leaves a duplicate companion name beside no
// file, a killed writer its temporary file; removing them is part of any
// run that may change files. A leftover that could not be removed (a mount
// point, no permission) is logged with why, once a run (`told`): a folder
// may be looked at more than once.
void removeLeftoverCompanions(const FolderItem &item, QSet<QByteArray> &told)
{
    const auto tell = [&](const std::vector<companionnames::FailedRemoval> &failed,
                          const char *what) {
        for (const companionnames::FailedRemoval &stale : failed) {
            if (told.contains(stale.path))
                continue;
            told.insert(stale.path);
            AppLog::AddToLog(QByteArray("Could not remove leftover ") + what +
                                 " %1: " + enginefiles::reasonText(stale.error).toUtf8(),
                             {stale.path});
        }
    };
    std::vector<companionnames::FailedRemoval> failed;
    for (const QByteArray &stale : item.RemoveStaleCompanions(&failed))
        AppLog::AddToLog("Remove leftover companion %1", {stale});
    tell(failed, "companion");
    failed.clear();
    for (const QByteArray &stale : item.RemoveLeftoverTemporaries(&failed))
        AppLog::AddToLog("Remove leftover temporary file %1", {stale});
    tell(failed, "temporary file");
}

} // namespace

bool MainWinEngine::postToMainThread(void (MainWinEngine::*member)()) noexcept
{
    const std::lock_guard lock(handOffMutex());
    try {
        return QMetaObject::invokeMethod(
            mMainThreadContext.get(),
            [this, member] {
                {
                    const std::lock_guard received(handOffMutex());
                }
                (this->*member)();
            },
            Qt::QueuedConnection);
    } catch (...) {
        return false;
    }
}

void MainWinEngine::handleRunStarted()
{
    if (!mClosing)
        runStarted();
}

void MainWinEngine::handleRunFinished()
{
    joinWorker();
    if (!mRunning)
        return;
    mRunning = false;
    if (mClosing)
        return;
    bool moreQueued;
    {
        const std::lock_guard lock(mQueueMutex);
        moreQueued = !mURLsToCheck.isEmpty();
    }
    // Items queued during the run are taken up at once by the next run.
    if (moreQueued)
        startChecking();
    else
        runFinished();
}

void MainWinEngine::processingThread_Run()
{
    // Nothing ends the worker but the end of its walk: out of memory
    // outside any entry ends the walk, and the run ends as any other.
    try {
        walkQueue();
    } catch (...) {
        try {
            systemlog::write("run ended early: ", "out of memory");
        } catch (...) {
        }
    }
    mHeldNow.reset();
    mLastPlace.reset();
    try {
        tellLogTrouble();
    } catch (...) {
    }
    // Lines a failed write kept go out now, not with the next run's.
    AppLog::flush();
    mFinished = true;
    // The window learns of the end however long memory stays short; a
    // window closing no longer waits for it.
    while (!postToMainThread(&MainWinEngine::handleRunFinished) && !mClosing)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void MainWinEngine::walkQueue()
{
    UrlQueue queue;
    {
        const std::lock_guard lock(mQueueMutex);
        std::swap(queue, mURLsToCheck);
    }
    postToMainThread(&MainWinEngine::handleRunStarted);
    // Every change goes through /proc/self/fd: without it, or when it could
    // not be looked at, the run only looks, examining each file with the
    // changes asked for, and every change it would make is listed with why
    // not.
    RunState run = runStateOfOptions();
    mLeftoversTold.clear();
    // Owners' accounts as they are now, each looked up once this run.
    const forks::AccountsOfRun accounts;
    mMayOverride = forks::mayOverridePermissions();
    if (!forks::checkProcFd()) {
        const int err = errno;
        const int why = err ? err : rowreason::kProcNotMounted;
        bool changesAsked = run.mayModifyFiles;
        for (const UrlQueue::Entry &entry : queue.entries())
            changesAsked = changesAsked || (entry.flags & (kFlagUpdate | kFlagAddExt));
        if (changesAsked)
            run.changesRefused = RowStatus::of(RowStatus::Kind::NotChanged, why);
        run.mayModifyFiles = false;
        if (changesAsked)
            systemlog::write("no file is changed: ", enginefiles::reasonText(why).toLocal8Bit());
    }
    // Stop, closing the window and quitting end a wait for a busy folder.
    const forks::LockWaitStop stopWaiting(mCancel);
    // The run's commands wait within one budget: one that overruns its time
    // limit is the last for its owner in the run.
    const CommandRun commands;
    for (const UrlQueue::Entry &entry : queue.entries()) {
        if (mCancel || mClosing)
            break;
        FolderItemPtr item;
        try {
            item = FolderItem::fromURL(entry.url);
            if (item)
                processQueued(item, entry, run);
        } catch (...) {
            stepFailed(item);
        }
        mHeldNow.reset();
        try {
            tellLogTrouble();
        } catch (...) {
        }
    }
    mLastPlace.reset();
}

void MainWinEngine::processQueued(const FolderItemPtr &item, const UrlQueue::Entry &entry,
                                  const RunState &run)
{
    const bool update = entry.flags & kFlagUpdate;
    const bool addExt = entry.flags & kFlagAddExt;
    const ResolvedItem &resolved = entry.item;
    if (!resolved.place) {
        // Nothing could be opened when the item came. Only an item that was
        // gone then is no item.
        if (forks::lookupOf(resolved.error) == forks::Lookup::Absent)
            return;
        if (!resolved.looked || resolved.folder) {
            listAsFailed(item, RowStatus::failed(resolved.error));
            return;
        }
        // A file whose folder could not be opened (no read permission, no
        // descriptor left) is only looked at, through its path, and each
        // change it needs is listed with why it was not made. Through its
        // path, a change would land wherever that path leads by then.
        const forks::ExaminationScope examination(item->NativePath());
        if (!item->Exists()) {
            if (forks::lookupOf(errno) == forks::Lookup::Failed)
                listAsFailed(item, RowStatus::failed(errno));
            return;
        }
        processFile(item, update, addExt,
                    run.mayChange(update, addExt)
                        ? run.refusing(RowStatus::of(RowStatus::Kind::NotChanged, resolved.error))
                        : run);
        return;
    }
    const ItemPlace &place = *resolved.place;
    // The item's folder, reached from the folder held since the item came,
    // never through a link: another folder there now is not acted on.
    const forks::FolderRefPtr folder = place.reach();
    if (!folder) {
        const int err = errno;
        listAsFailed(item, err == forks::FolderRef::kOtherFolder
                               ? RowStatus::of(RowStatus::Kind::FolderChanged)
                               : RowStatus::failed(err));
        return;
    }
    mHeldNow = place.held;
    if (place.isFolder) {
        item->listThrough(folder);
        traverseDir(item, update, addExt, run);
        return;
    }
    // The file's changes, and its examination, go through its folder as
    // held, wherever the folder's path leads by now; its folder's leftovers
    // are swept through it too.
    item->setListedIn(folder);
    // The item's queries share one lstat and one companion read.
    const forks::ExaminationScope examination(item->ReadPath());
    if (!item->Exists()) {
        if (forks::lookupOf(errno) == forks::Lookup::Failed)
            listAsFailed(item, RowStatus::failed(errno));
        return;
    }
    if (item->Directory()) {
        traverseDir(item, update, addExt, run);
        return;
    }
    // A folder moved since it was held: the file is listed as it is where
    // the folder went, "folder changed", and nothing is swept there.
    const bool moved = folder->placeError() == forks::FolderRef::kOtherFolder;
    if (!moved && run.mayChange(update, addExt))
        removeLeftoverCompanions(*item, mLeftoversTold);
    processFile(item, update, addExt, run, moved);
}

ItemPlacePtr MainWinEngine::placeOfRowsIn(const forks::FolderRefPtr &folder)
{
    // Rows of one folder come one after the other: its place is made once.
    if (mLastPlaceFolder.lock() != folder || !mLastPlace || mLastPlace->held != mHeldNow) {
        mLastPlace = ItemPlace::ofEntryIn(mHeldNow, *folder);
        mLastPlaceFolder = folder;
    }
    return mLastPlace;
}

void MainWinEngine::traverseDir(const FolderItemPtr &dir, bool update, bool addExt,
                                const RunState &run, int depth)
{
    if (depth > kMaxFolderDepth) {
        listAsFailed(dir, RowStatus::failed(rowreason::kFolderTooDeep));
        return;
    }
    int count = 0;
    // The folder's place is checked once, as its listing begins; after that
    // only each change checks it again, just before it is made.
    bool moved = false;
    // What may be done below this folder.
    RunState here = run;
    // The listing is read whole (every name, and the end or error of the
    // reading) before anything in the folder is changed. One that could
    // not be read whole (no permission, no descriptor left, an I/O error
    // part-way) is listed so, and whatever it did list is only looked at,
    // down to the bottom of the tree: each change a file there needs is
    // listed "not changed" with the reason, until a rerun lists it whole.
    const auto listedWhole = [&] {
        const int err = dir->ListingError();
        if (forks::lookupOf(err) != forks::Lookup::Failed || err == forks::FolderRef::kOtherFolder)
            return true;
        listAsFailed(dir, RowStatus::failed(err));
        if (here.mayChange(update, addExt))
            here = here.refusing(RowStatus::of(RowStatus::Kind::NotChanged, err));
        return false;
    };
    try {
        count = dir->Count();
        const int err = dir->ListingError();
        if (err == forks::FolderRef::kOtherFolder)
            listAsFailed(dir, RowStatus::of(RowStatus::Kind::FolderChanged));
        const bool whole = listedWhole();
        moved = err != forks::FolderRef::kOtherFolder &&
                dir->ListingPlaceError() == forks::FolderRef::kOtherFolder;
        if (moved && depth > 0) {
            // Moved since its folder listed it: listed as changed, and not
            // walked.
            listAsFailed(dir, RowStatus::of(RowStatus::Kind::FolderChanged));
            return;
        }
        if (whole && !moved && here.mayChange(update, addExt)) {
            // The leftovers removed leave the listing read; the folder is
            // not listed again, so no listing fails after a change in it.
            removeLeftoverCompanions(*dir, mLeftoversTold);
            count = dir->Count();
        }
    } catch (...) {
        stepFailed(dir);
        return;
    }
    DescriptionBatch batch(dir, mFilenamesToIgnore, &mCancel);
    // Whether others may change the folder is the listing's, asked once;
    // each change asks again just before it is made.
    std::optional<RunState::FolderOthers> others;
    if (mMayOverride) {
        if (const forks::FolderRefPtr folder = dir->ListingFolder()) {
            RunState::FolderOthers looked;
            looked.mayChange = forks::othersMayChange(folder->fd(), &looked.lookError);
            others = looked;
        }
    }
    for (int i = 1; i <= count; ++i) {
        if (mCancel)
            return;
        // Every step of one entry (its alias and bundle checks read its
        // companion) fails that entry alone: the walk goes on.
        FolderItemPtr entry;
        try {
            entry = dir->TrueItem(i);
            if (!entry)
                continue;
            // The entry's queries share one lstat and one companion read,
            // and the listing just taken tells when it has no companion at
            // all.
            const forks::ExaminationScope examination(entry->ReadPath(),
                                                      entry->CompanionAbsentSince());
            if (moved) {
                // The queued folder was moved after it was listed: its files
                // are listed as they are where it went, its subfolders as
                // changed, and nothing below is walked. (A folder whose
                // place could not be checked is walked: each change checks
                // it again, and each row tells what that check found.)
                const FolderItemPtr there = FolderItem::fromNativePath(entry->ChangePath());
                if (there->Symlink())
                    continue;
                RunState inPlace = here;
                inPlace.aliasesSkipped = true;
                inPlace.folderOthers = others;
                if (!there->Directory())
                    processFile(entry, update, addExt, inPlace, true);
                else if (!mDirnamesToSkip.contains(entry->Name()) && !there->IsBundle())
                    listAsFailed(entry, RowStatus::of(RowStatus::Kind::FolderChanged));
                continue;
            }
            // Links are passed over here, alias files as their owner
            // (processFile): a folder's Finder flags count for nothing.
            if (entry->Symlink())
                continue;
            if (entry->Directory()) {
                if (mDirnamesToSkip.contains(entry->Name()) || entry->IsBundle())
                    continue;
                traverseDir(entry, update, addExt, here, depth + 1);
            } else {
                batch.at(i);
                RunState inBatch = here;
                inBatch.descriptions = &batch;
                inBatch.aliasesSkipped = true;
                inBatch.folderOthers = others;
                processFile(entry, update, addExt, inBatch);
            }
        } catch (...) {
            stepFailed(entry ? entry : dir);
        }
    }
}

void MainWinEngine::stepFailed(const FolderItemPtr &f)
{
    // Nothing leaves here: out of memory, the log line or the row is lost,
    // never the run. The row's reason is an errno value: telling it needs
    // no memory.
    RowStatus why = RowStatus::of(RowStatus::Kind::Failed);
    try {
        try {
            throw;
        } catch (const std::bad_alloc &) {
            why = RowStatus::failed(ENOMEM);
            systemlog::write("failed to examine a file: ", "out of memory");
        } catch (const std::exception &e) {
            systemlog::write("failed to examine a file: ", e.what());
        } catch (...) {
            systemlog::write("failed to examine a file: ", "unknown exception");
        }
    } catch (...) {
    }
    if (f)
        listAsFailed(f, why);
}

void MainWinEngine::changeMade(const RowStatus &status, bool renamed) noexcept
{
    if (!mMade.row)
        return;
    ProcessingResult &row = *mMade.row;
    row.state = status;
    row.updated = status.kind == RowStatus::Kind::Updated;
    row.didAddExt = row.didAddExt || renamed;
    mMade.made = true;
}

void MainWinEngine::prepareMadeChange(const FolderItemPtr &f)
{
    mMade = MadeChange();
    mMade.row = std::make_shared<ProcessingResult>(f, QString());
    const std::lock_guard lock(mResultsMutex);
    mResults.reserve(mResults.size() + 1);
}

void MainWinEngine::listMadeChange() noexcept
{
    ProcessingResultPtr row = std::move(mMade.row);
    mMade = MadeChange();
    if (!row)
        return;
    // The status of a made change is a fixed text; the type's description
    // may find no memory, and is then left out.
    try {
        row->status = rowText(row->state);
        row->typeText = row->describeType();
    } catch (...) {
    }
    const std::lock_guard lock(mResultsMutex);
    try {
        mResults.push_back(std::move(row)); // room was made before the change
    } catch (...) {
    }
}
