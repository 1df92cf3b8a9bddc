#pragma once
// The lock held around every read-modify-write of a companion, so that two
// writers never lose each other's entries: an flock(2) on the companion's
// folder orders processes (a second instance of the application, the xattr
// helper) and threads alike, and a process-wide mutex orders this
// process's threads where the folder has no lock. The folder itself is
// locked, so no lock file is left in users' folders.
//
// Anyone who may read a folder may lock it, so the wait is bounded: the
// lock is tried without blocking, again and again with a short back-off,
// and given up after the bound, or at once when the thread's run is
// stopped (LockWaitStop). Once a run has given up on one folder, its later
// writers try every folder's lock once without waiting, so a run pays one
// wait however many folders are busy. No mutex is held while waiting.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>

namespace forks {

class FolderLock {
public:
    static constexpr std::chrono::milliseconds kWaitBound{5000};

    enum class State {
        Held,       // this writer holds the folder's lock
        Unlockable, // the folder cannot be opened or has no flock: only
                    // this process's writers are ordered (the mutex)
        Busy,       // another writer kept it past the bound, or the run was
                    // stopped meanwhile: nothing may be written
        Moved,      // the folder, reached through a listed folder's
                    // descriptor, is no longer where it was listed: nothing
                    // may be written (checked once the lock is settled)
        Failed,     // the folder could not be opened to be locked (no
                    // descriptor left, an I/O error), or its place could
                    // not be checked: nothing may be written, for
                    // error()'s reason
    };

    // Waits (bounded) for the lock of `folder`.
    explicit FolderLock(const QByteArray &folder);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    State state() const { return mState; }
    // False when the lock was given up or the folder moved: the caller
    // writes nothing.
    bool mayWrite() const
    {
        return mState != State::Busy && mState != State::Moved && mState != State::Failed;
    }
    // The errno value of a Failed lock; 0 in any other state.
    int error() const { return mError; }

    // True when no writer holds the lock of `folder`, checked without
    // waiting; `held` then keeps it taken until it is destroyed.
    static bool tryLock(const QByteArray &folder, UniqueFd &held);

    // How long this process's writers wait before giving up (kWaitBound
    // until set; 0: the lock is tried once).
    static void setWaitBound(std::chrono::milliseconds bound);
    // How long a writer on this thread would wait for a folder's lock: 0
    // once the thread's run has given up on a folder.
    static std::chrono::milliseconds waitBound();
    // Records that another process (the xattr helper) gave a folder's lock
    // up for this thread's run: no lock is waited for again in the run.
    static void noteGivenUp();

    // Tests only: folders behave as on a volume without flock (some
    // network volumes).
    static void setLocksRefusedForTesting(bool refused);

private:
    void take(UniqueFd folder);

    UniqueFd mFolder;
    std::unique_lock<std::mutex> mThreads;
    State mState = State::Unlockable;
    int mError = 0;
};

// One run on this thread, while alive: a wait for a folder lock ends as
// soon as `stop` is set (the Stop button, a window closing, quitting), and
// once one folder has been given up on, no lock is waited for again.
class LockWaitStop {
public:
    explicit LockWaitStop(const std::atomic<bool> &stop);
    ~LockWaitStop();
    LockWaitStop(const LockWaitStop &) = delete;
    LockWaitStop &operator=(const LockWaitStop &) = delete;

    bool stopped() const { return mStop->load(); }
    // True once the run has given up on a folder: the run's one wait is spent.
    bool waitSpent = false;
    // True when a run alive on this thread has been stopped: long work
    // (comparing companions) ends early then.
    static bool runStopped();

private:
    const std::atomic<bool> *mStop;
    LockWaitStop *mOuter;
};

// The write point (see WritePoints.h) a writer reaches when it finds the
// folder locked by another and starts waiting.
inline constexpr char kFolderLockWaiting[] = "folder lock: waiting";

} // namespace forks
