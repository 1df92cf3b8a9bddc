#pragma once
// The file update engine of a browser window. `MainWin` derives from this
// class and supplies the window side through the hooks below; the engine
// itself never touches a widget or a timer, so it runs headless in tests
// with the check boxes' values injected.
//
// Threads: everything public runs on the main thread. One worker thread per
// window walks the queue. The queue and the results are handed over by
// swapping under a mutex; the cancel, closing and finished flags are
// atomics; the worker reports "run started" and "run finished" to the main
// thread with queued calls. A window must call closeEngine() (cancel and
// join) before its widgets go away; the destructor does so as well.
#include "engine/ExtensionTables.h"
#include "engine/ProcessingResult.h"
#include "engine/UrlQueue.h"
#include "engine/WorkerThread.h"
#include "forks/StopFlag.h"
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

class DescriptionBatch;
class QObject;
namespace forks {
class CarriedBytes;
} // namespace forks

class MainWinEngine {
public:
    // Flag bits of a queue entry.
    static constexpr int64_t kFlagUpdate = 1; // repairs allowed for this item
    static constexpr int64_t kFlagAddExt = 2; // append missing extensions

    MainWinEngine();
    virtual ~MainWinEngine();
    MainWinEngine(const MainWinEngine &) = delete;
    MainWinEngine &operator=(const MainWinEngine &) = delete;

    // Queues one file or folder (a negative flag word takes both bits from
    // the "Update Files" and "Add Missing Extensions" check boxes) and arms
    // the start timer. Queuing the same URL again replaces its flags.
    // The item is resolved now, once (see ItemPlace.h): a folder is held
    // open, a file's folder too, and the run reaches it from there. A
    // listed row's file is queued with the row's `place`: the run acts in
    // the folder the row was listed in, or lists it "folder changed".
    void AddFileForProcessing(const FolderItemPtr &f, int64_t flags, bool resolveAlias,
                              const ItemPlacePtr &place = nullptr);

    // The flag word that asks again for every change a listed row waits
    // for (Update Now): the repair, and the extension it proposes or could
    // not add.
    static int64_t updateFlagsFor(const ProcessingResult &row);

    // The start timer's action: starts a run unless one is going on.
    void startChecking();

    // What one tick of the result timer takes: the finished flag is read
    // before the results are taken, so the tick that sees `finished` has
    // every result of the run.
    struct ResultBatch {
        std::vector<ProcessingResultPtr> results;
        bool finished = false;
    };
    ResultBatch takeResults();

    // Stop button and cancel keys.
    void requestCancel() { mCancel = true; }
    // Window close: cancels the run and joins the worker. Idempotent.
    void closeEngine();
    // True from startChecking() starting a run until its "run finished"
    // has been handled on the main thread.
    bool isRunning() const { return mRunning; }

    // Loads the two mapping tables once per process (no-ops afterwards).
    static void setupLegacyOSTypes();
    static void setupFileCmdTypes();
    // True once gLegacyOSTypes has been installed.
    static bool legacyOSTypesLoaded();

    static bool UTIConformsTo(const QString &uti, const QString &parentUTI);

    // The classic type code of a UTI ("" when none).
    static QString UTIToScrapType(const QString &uti);
    // Twenty strings: UTI, type code, UTI, type code ...
    static QStringList scrapTypeForUTIs();

    // The bundle's xattr helper is found beside the executable; tests and
    // tools that run elsewhere name it here.
    static void setXattrToolPath(const QByteArray &path);

    // The write point (see forks/WritePoints.h) a data-fork repair passes
    // after the examination, just before the file is opened for writing.
    static constexpr char kDataForkWritePoint[] = "data fork about to be written";
    // The write point between the look for a broken alias's Finder info
    // and the write of its own.
    static constexpr char kFinderInfoWritePoint[] = "alias Finder info about to be written";
    // The write point after the data fork a new resource fork is made of
    // has been read, before anything is written.
    static constexpr char kForkSourceReadWritePoint[] = "data fork read for a resource fork";
    // The write point after a broken alias's bookmark data has been read
    // for its rewrite, before anything is written.
    static constexpr char kBookmarkReadWritePoint[] = "bookmark data read for its rewrite";
    // The write point just before a rename that adds an extension.
    static constexpr char kExtensionWritePoint[] = "extension about to be added";

    // How many folders deep below a queued folder the walk goes; a folder
    // deeper down is listed "failed (folder too deep)" and not walked. The
    // walk holds a descriptor, a stack frame (1 KiB at most, sanitized) and
    // the path of each folder above the one it is in: at this depth its
    // stack stays far within the worker's, and the paths it holds (they
    // grow with the square of the depth) come to some 10 MiB for 20-byte
    // names.
    static constexpr int kMaxFolderDepth = 1024;
    // The worker's stack, whatever the default thread stack (ulimit -s):
    // many times the deepest walk's.
    static constexpr std::size_t kWorkerStackSize = 16 * 1024 * 1024;

protected:
    // ---- Window side, all called on the main thread ----
    // Values of the four check boxes.
    virtual bool updateChkValue() const = 0;
    virtual bool addExtChkValue() const = 0;
    virtual bool ignoreUpdatedChkValue() const = 0;
    virtual bool ignoreOthersChkValue() const = 0;
    // Set the start timer to one shot; its action calls startChecking().
    virtual void armStartTimer() = 0;
    // Every call of startChecking(): hide infoTxt, show lb.
    virtual void showResultList() = 0;
    // A run starts: hide clearListBut, disable the four check boxes, show
    // busyWheel and stopBut.
    virtual void showRunControls() = 0;
    // Posted by the worker when it starts: switch the result timer to
    // repeating when it is off.
    virtual void runStarted() = 0;
    // Posted by the worker when it ends (worker joined): set the result
    // timer to one last shot.
    virtual void runFinished() = 0;

    // ---- Engine state (names as the window knows them) ----
    UrlQueue mURLsToCheck;                     // guarded by mQueueMutex
    std::vector<ProcessingResultPtr> mResults; // guarded by mResultsMutex
    std::mutex mQueueMutex;
    std::mutex mResultsMutex;

    // Stop: read as a flag, and woken on by a command's wait.
    forks::StopFlag mCancel;
    std::atomic<bool> mClosing{false};
    std::atomic<bool> mFinished{false};

    // The run's option snapshots, written by startChecking() before the
    // worker starts and only read by it (what the run may do is its
    // RunState, made from them).
    bool mMayModifyFiles = false;
    // Worker only: whether this run may override file permissions
    // (forks::mayOverridePermissions()), asked once as it starts.
    bool mMayOverride = false;
    // Worker only: leftover companions and temporary files whose failed
    // removal this run has logged.
    QSet<QByteArray> mLeftoversTold;
    // Worker only: the folder held for the queued item being processed,
    // and the place last given to rows (with the folder it was made for).
    forks::FolderRefPtr mHeldNow;
    ItemPlacePtr mLastPlace;
    std::weak_ptr<const forks::FolderRef> mLastPlaceFolder;
    bool mAddMissingExts = false;
    bool mIgnoreUpdated = false;
    bool mIgnoreOthers = false;

    // Names of files that get no file-type command ("Icon\r", ".DS_Store")
    // and of folders not walked below a queued folder (".git").
    QSet<QByteArray> mFilenamesToIgnore;
    QSet<QByteArray> mDirnamesToSkip;

    // ---- Worker ----
    // What a run may do where the walk is: made once a run from the option
    // snapshots and handed down the walk by value, so that changes refused
    // for a folder are refused below it alone, and end with it.
    struct RunState {
        // Files are repaired without their queue entry asking ("Update
        // Files"): off where nothing may be changed at all.
        bool mayModifyFiles = false;
        // Why changes are not made here (no /proc for the run; a folder
        // that could not be opened or listed whole, for what is below it;
        // an owner's identity not taken, for one file): the status of each
        // row that needed a change it was asked for. None: not refused.
        RowStatus changesRefused;
        // The walk's batches of the file-type command (DescriptionBatch.h)
        // for the folder of the file being examined; none for a file
        // queued on its own.
        DescriptionBatch *descriptions = nullptr;
        // The walk's files: an alias file (by its Finder flags) is passed
        // over, told once the file's owner's identity is taken.
        bool aliasesSkipped = false;
        // Whether the walk's folder may be changed by others than the
        // runner (forks::othersMayChange), looked at once as the folder is
        // listed, and why it could not be told (an errno value); asked for
        // the file itself when unset (a file queued on its own). Only a run
        // that may override permissions asks.
        struct FolderOthers {
            bool mayChange = true;
            int lookError = 0;
        };
        std::optional<FolderOthers> folderOthers;

        bool refused() const { return !changesRefused.isNone(); }
        // Whether a change is asked for here (by the run's option or by
        // the queue entry's flags) and may be made.
        bool mayChange(bool update, bool addExt) const
        {
            return (mayModifyFiles || update || addExt) && !refused();
        }
        // This state with changes refused for `why`, unless they are
        // refused already (the first reason stays).
        RunState refusing(const RowStatus &why) const
        {
            RunState below = *this;
            if (!refused())
                below.changesRefused = why;
            return below;
        }
    };
    // The run's state as the option snapshots give it: nothing refused.
    RunState runStateOfOptions() const
    {
        RunState run;
        run.mayModifyFiles = mMayModifyFiles;
        return run;
    }

    void processingThread_Run();
    // One queued item, reached through what was held when it came.
    void processQueued(const FolderItemPtr &item, const UrlQueue::Entry &entry,
                       const RunState &run);
    // Walks `dir`, `depth` folders below the queued one, with what `run`
    // allows there. A folder that could not be listed whole has nothing
    // below it changed.
    void traverseDir(const FolderItemPtr &dir, bool update, bool addExt, const RunState &run,
                     int depth = 0);
    // Examines and lists one file, with what `run` allows. Its folder's
    // place is checked after the examination only when a change was tried,
    // or when `folderMoved` says the walk found the folder moved.
    void processFile(const FolderItemPtr &f, bool update, bool addExt, const RunState &run,
                     bool folderMoved = false);
    // The same with the run's state as the option snapshots give it.
    void processFile(const FolderItemPtr &f, bool update, bool addExt)
    {
        processFile(f, update, addExt, runStateOfOptions());
    }
    // Lists a file or folder that could not be examined or walked with
    // `status`: by default, one whose examination ended in an exception.
    void listAsFailed(const FolderItemPtr &f,
                      const RowStatus &status = RowStatus::of(RowStatus::Kind::Failed));
    // Called in a handler: logs the exception being handled and lists f
    // (when there is one) as "failed".
    void stepFailed(const FolderItemPtr &f);
    // The row of a file whose folder was moved after it was listed.
    static ProcessingResultPtr folderChangedRow(const FolderItemPtr &f, const QString &uti);

    // What one step of an examination did beyond filling the row, handed
    // back to the examination, which gathers the outcomes of all its steps
    // and makes the row from them in one place.
    struct StepOutcome {
        bool wrote = false;            // the file's data or resource fork was written
        bool inDoubt = false;          // a repair failed, or the file could not be
                                       // described: another program may have changed it
        bool changedMeanwhile = false; // another program or instance made the change
                                       // meanwhile, in a way the forks do not show
        bool folderBusy = false;       // a folder's lock was given up: nothing was written
        RowStatus failure;             // the row's status for a change that failed
                                       // (gathered: only one before a busy folder)

        static StepOutcome written();
        // A change that was not made; `inDoubt` as above.
        static StepOutcome failed(const RowStatus &status, bool inDoubt = true);
        // Nothing written: another writer kept the folder locked.
        static StepOutcome busy();
        // Gathers a later step's outcome: the first failure stays the row's.
        StepOutcome &operator+=(const StepOutcome &later);
    };

    // One examination of one file: what it lists, and the file as it found
    // it, to tell afterwards whether someone else changed it meanwhile.
    struct Examination {
        ProcessingResultPtr result;
        FolderItemPtr file; // under its new name when the examination renamed it
        QString uti;
        bool found = false; // the file was there
        struct stat seen {};
        int64_t rsrcLength = -1;
        StepOutcome outcome; // of every step, gathered
    };
    Examination examineFile(const FolderItemPtr &f, bool update, bool addExt, const RunState &run);
    // examineFile's parts. Whether the file can be examined at all: it is
    // there and its companion, if any, was read; otherwise the row says
    // why (exam.result), or the file gets none.
    bool canExamine(Examination &exam);
    // A text clipping or internet location: complete, repaired, or one
    // that needs an update.
    StepOutcome examineClassicFile(Examination &exam, bool hasData, bool hasRsrc, bool update,
                                   bool modify);
    // The row from the outcome of every step: the first failure is its
    // status, and what was written is what a second look compares with.
    void settleRow(Examination &exam);
    // True when the file is gone, or is another file, or its data or
    // resource fork differs from what the examination saw.
    static bool changedSince(const Examination &exam);

    // Per-file steps.
    bool isWebloc(const QString &uti) const;
    StepOutcome updateExtensionIfMissing(FolderItemPtr &f, const QString &uti, bool addExt,
                                         ProcessingResultPtr &result);
    StepOutcome addExtension(FolderItemPtr &f, const QString &ext, ProcessingResult &result);
    StepOutcome addDataFork(const FolderItemPtr &f, const QString &uti);
    StepOutcome addRsrcFork(const FolderItemPtr &f, const QString &uti, ProcessingResult &result);
    // addRsrcFork's parts: the data fork a new resource fork is made of,
    // read from the file examined (an outcome when the repair goes no
    // further); and the new fork of `resources` (type code, content),
    // written in one write.
    std::optional<StepOutcome> readForkSource(const FolderItemPtr &f, QByteArray &data);
    StepOutcome writeNewResourceFork(const FolderItemPtr &f,
                                     const QList<std::pair<QString, QByteArray>> &resources,
                                     const forks::CarriedBytes &carried);
    StepOutcome rewriteBookmark(const FolderItemPtr &f);
    // The status of a file whose folder is not known to be in place, for
    // FolderItem::FolderPlaceError()'s `err`: "folder changed" when it was
    // moved, otherwise why its place could not be checked.
    static RowStatus folderPlaceStatus(int err);
    // Asked just before a change to `f`: FolderItem::FolderPlaceError(),
    // and, for a run that may override permissions acting as itself (its
    // folder was one only the runner could change when it was listed),
    // forks::FolderRef::kOtherFolder when others may change the folder now,
    // or why that could not be told.
    int changePlaceError(const FolderItem &f) const;
    // The data-fork-only branch: repairs broken aliases and classifies files
    // without an extension through the file-type command (through the
    // walk's batch for the file's folder, `descriptions`, when there is
    // one).
    StepOutcome examineDataForkOnlyFile(FolderItemPtr &f, const QString &uti, bool modify,
                                        bool addExt, DescriptionBatch *descriptions,
                                        ProcessingResultPtr &result);
    // Proposes or adds the extension that file(1)'s description maps to.
    StepOutcome extensionFromDescription(FolderItemPtr &f, const QString &description, bool modify,
                                         bool addExt, ProcessingResult &result);
    // An alias file that does not resolve: Finder info is added while it has
    // none, otherwise its bookmark data is written again.
    StepOutcome repairBrokenAlias(FolderItemPtr &f, const QString &uti, bool modify,
                                  ProcessingResultPtr &result);
    StepOutcome addAliasFinderInfo(const FolderItemPtr &f);
    // Records, the moment a change of the file being examined is on disk,
    // what its row says of it (`renamed`: an extension was added): if
    // anything after the change fails, that row is listed rather than
    // "failed". Allocates nothing and never raises.
    void changeMade(const RowStatus &status, bool renamed = false) noexcept;

private:
    // The row of the file being examined as a change made to it leaves it,
    // made before any change (so that recording one needs no memory), with
    // room for it among the results. Worker only.
    struct MadeChange {
        ProcessingResultPtr row;
        bool made = false;
    };
    MadeChange mMade;
    // Readies mMade for `f`, before its examination changes anything.
    void prepareMadeChange(const FolderItemPtr &f);
    // Lists mMade's row, in a handler after a change was made; never raises.
    void listMadeChange() noexcept;
    // The worker's walk of the queue, which processingThread_Run ends with
    // "run finished" however it ends.
    void walkQueue();
    // Lists `result`; a row that needed a change is listed with `refused`
    // when that is not None.
    void appendResult(ProcessingResultPtr result, const RowStatus &refused = {});
    // The place of rows listed in `folder`, below the item being processed.
    ItemPlacePtr placeOfRowsIn(const forks::FolderRefPtr &folder);
    // False when the call could not be posted (out of memory).
    bool postToMainThread(void (MainWinEngine::*member)()) noexcept;
    void handleRunStarted();
    void handleRunFinished();
    void joinWorker();
    // No worker thread could be made (errno `err`): the run ends at once,
    // and each queued item is listed with why.
    void runNotStarted(int err);
    // Lists the change log, once, when lines of it could not be written.
    void tellLogTrouble();

    WorkerThread mWorker;
    bool mRunning = false; // main thread only
    // Main thread only: the place last resolved for a file queued on its
    // own, shared by the next file of its folder.
    std::weak_ptr<const ItemPlace> mLastFilePlace;
    // Receives the worker's queued calls on the main thread; destroyed with
    // the engine, which drops calls still pending.
    std::unique_ptr<QObject> mMainThreadContext;
};
