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
// and given up after kWaitBound, or at once when the thread's run is
// stopped (LockWaitStop). No mutex is held while waiting.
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
    };

    // Waits (bounded) for the lock of `folder`.
    explicit FolderLock(const QByteArray &folder);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    State state() const { return mState; }
    // False when the lock was given up: the caller writes nothing.
    bool mayWrite() const { return mState != State::Busy; }

    // True when no writer holds the lock of `folder`, checked without
    // waiting; `held` then keeps it taken until it is destroyed.
    static bool tryLock(const QByteArray &folder, UniqueFd &held);

    // Tests only: how long writers wait before giving up (0: kWaitBound),
    // and folders behaving as on a volume without flock (some network
    // volumes).
    static void setWaitBoundForTesting(std::chrono::milliseconds bound);
    static void setLocksRefusedForTesting(bool refused);

private:
    void take(UniqueFd folder);

    UniqueFd mFolder;
    std::unique_lock<std::mutex> mThreads;
    State mState = State::Unlockable;
};

// While alive, a wait for a folder lock on this thread ends as soon as
// `stop` is set (the Stop button, a window closing, quitting).
class LockWaitStop {
public:
    explicit LockWaitStop(const std::atomic<bool> &stop);
    ~LockWaitStop();
    LockWaitStop(const LockWaitStop &) = delete;
    LockWaitStop &operator=(const LockWaitStop &) = delete;

private:
    const std::atomic<bool> *mOuter;
};

// The write point (see WritePoints.h) a writer reaches when it finds the
// folder locked by another and starts waiting.
inline constexpr char kFolderLockWaiting[] = "folder lock: waiting";

} // namespace forks
