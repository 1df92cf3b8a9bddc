#include "forks/FolderLock.h"

#include "forks/FileBytes.h"
#include "forks/FolderRef.h"
#include "forks/WritePoints.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace forks {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kFirstBackOff{5};
constexpr milliseconds kLongestBackOff{100};

std::atomic<int64_t> gWaitBound{FolderLock::kWaitBound.count()};
std::atomic<bool> gLocksRefused{false};
thread_local LockWaitStop *tRun = nullptr;

std::mutex &threadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool waitSpentInThisRun()
{
    return tRun && tRun->waitSpent;
}

void noteWaitSpent()
{
    if (tRun)
        tRun->waitSpent = true;
}

UniqueFd openFolder(const QByteArray &folder)
{
    return UniqueFd(filebytes::openFile(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// 0 when taken, otherwise the errno of flock (EWOULDBLOCK: held by another).
int lockFolder(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

FolderLock::FolderLock(const QByteArray &folder)
{
    UniqueFd fd = openFolder(folder);
    // Only a folder this user may not open has no lock to take: any other
    // failure (no descriptor left, an I/O error) says nothing of the
    // folder, and another writer may hold its lock.
    if (!fd.valid() && errno != EACCES) {
        mError = errno;
        mState = State::Failed;
        return;
    }
    take(std::move(fd));
    // Asked again under the lock: a folder moved since the writer's own
    // check takes nothing more, nor one whose place could not be checked.
    if (mState != State::Busy) {
        if (const int err = FolderRef::entryFolderPlaceError(folder)) {
            mState = err == FolderRef::kOtherFolder ? State::Moved : State::Failed;
            mError = mState == State::Failed ? err : 0;
        }
    }
}

void FolderLock::take(UniqueFd folder)
{
    if (folder.valid() && !gLocksRefused) {
        const steady_clock::time_point start = steady_clock::now();
        steady_clock::time_point deadline = start + milliseconds(gWaitBound.load());
        milliseconds backOff = kFirstBackOff;
        for (bool first = true;; first = false) {
            const int err = lockFolder(folder.get(), LOCK_EX | LOCK_NB);
            if (err == 0) {
                mState = State::Held;
                mFolder = std::move(folder);
                break;
            }
            if (err != EWOULDBLOCK)
                break; // no locks on this volume
            if (first && waitSpentInThisRun())
                deadline = start; // the run's one wait is spent: tried once, not waited for
            if (first && deadline > start)
                reachWritePoint(kFolderLockWaiting);
            const steady_clock::time_point now = steady_clock::now();
            const bool stopped = tRun && tRun->stopped();
            if (stopped || now >= deadline) {
                mState = State::Busy;
                if (!stopped)
                    noteWaitSpent();
                return;
            }
            std::this_thread::sleep_for(std::min<steady_clock::duration>(backOff, deadline - now));
            backOff = std::min(backOff * 2, kLongestBackOff);
        }
    }
    // Taken only once the folder's lock is settled, and never while waiting
    // for it: a writer of another folder goes on meanwhile.
    mThreads = std::unique_lock(threadsMutex());
}

bool FolderLock::tryLock(const QByteArray &folder, UniqueFd &held)
{
    // A separate open file description: it conflicts with every other
    // holder, this process's writers included.
    held = openFolder(folder);
    if (held.valid() && lockFolder(held.get(), LOCK_EX | LOCK_NB) == 0)
        return true;
    held.reset();
    return false;
}

void FolderLock::setWaitBound(milliseconds bound)
{
    gWaitBound = std::max<int64_t>(0, bound.count());
}

milliseconds FolderLock::waitBound()
{
    return waitSpentInThisRun() ? milliseconds(0) : milliseconds(gWaitBound.load());
}

void FolderLock::noteGivenUp()
{
    noteWaitSpent();
}

void FolderLock::setLocksRefusedForTesting(bool refused)
{
    gLocksRefused = refused;
}

LockWaitStop::LockWaitStop(const std::atomic<bool> &stop) : mStop(&stop), mOuter(tRun)
{
    tRun = this;
}

LockWaitStop::~LockWaitStop()
{
    tRun = mOuter;
}

bool LockWaitStop::runStopped()
{
    for (const LockWaitStop *run = tRun; run; run = run->mOuter) {
        if (run->stopped())
            return true;
    }
    return false;
}

} // namespace forks
