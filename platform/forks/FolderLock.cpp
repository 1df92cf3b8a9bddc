#include "forks/FolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace forks {

namespace {

std::mutex &threadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

UniqueFd openFolder(const QByteArray &folder)
{
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool lockFolder(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

FolderLock::FolderLock(const QByteArray &folder)
    : mThreads(threadsMutex()), mFolder(openFolder(folder))
{
    if (mFolder.valid() && !lockFolder(mFolder.get(), LOCK_EX))
        mFolder.reset();
}

bool FolderLock::tryLock(const QByteArray &folder, UniqueFd &held)
{
    // A separate open file description: it conflicts with every other
    // holder, this process's writers included.
    held = openFolder(folder);
    if (held.valid() && lockFolder(held.get(), LOCK_EX | LOCK_NB))
        return true;
    held.reset();
    return false;
}

} // namespace forks
