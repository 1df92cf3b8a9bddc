#include "forks/FolderLock.h"

#include "forks/WritePoints.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace forks {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kFirstBackOff{5};
constexpr milliseconds kLongestBackOff{100};

std::atomic<int64_t> gWaitBoundForTesting{0};
std::atomic<bool> gLocksRefused{false};
thread_local const std::atomic<bool> *tStop = nullptr;

std::mutex &threadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

milliseconds waitBound()
{
    const int64_t testing = gWaitBoundForTesting.load();
    return testing > 0 ? milliseconds(testing) : FolderLock::kWaitBound;
}

bool stopped()
{
    return tStop && tStop->load();
}

UniqueFd openFolder(const QByteArray &folder)
{
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    take(openFolder(folder));
}

void FolderLock::take(UniqueFd folder)
{
    if (folder.valid() && !gLocksRefused) {
        const steady_clock::time_point deadline = steady_clock::now() + waitBound();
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
            if (first)
                reachWritePoint(kFolderLockWaiting);
            const steady_clock::time_point now = steady_clock::now();
            if (stopped() || now >= deadline) {
                mState = State::Busy;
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

void FolderLock::setWaitBoundForTesting(milliseconds bound)
{
    gWaitBoundForTesting = bound.count();
}

void FolderLock::setLocksRefusedForTesting(bool refused)
{
    gLocksRefused = refused;
}

LockWaitStop::LockWaitStop(const std::atomic<bool> &stop) : mOuter(tStop)
{
    tStop = &stop;
}

LockWaitStop::~LockWaitStop()
{
    tStop = mOuter;
}

} // namespace forks
