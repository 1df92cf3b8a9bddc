#include "forks/FolderRef.h"
#include "forks/FileIdentity.h"

#include <atomic>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace forks {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// -1 until first asked.
std::atomic<int> gProcFd{-1};

} // namespace

bool checkProcFd()
{
    struct statfs fs {};
    const bool available = ::statfs("/proc/self/fd", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    gProcFd = available ? 1 : 0;
    return available;
}

bool raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool procFdAvailable()
{
    const int known = gProcFd.load();
    return known < 0 ? checkProcFd() : known == 1;
}

FolderRef::FolderRef(UniqueFd fd, QByteArray path, const struct stat &st, bool followLink)
    : mFd(std::move(fd)), mPath(std::move(path)), mDevice(st.st_dev), mInode(st.st_ino),
      mFollowLink(followLink)
{
}

FolderRefPtr FolderRef::validated(UniqueFd fd, const QByteArray &path, const struct stat *seen,
                                  bool followLink)
{
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (seen && !sameFile(*seen, st)))
        return nullptr;
    return FolderRefPtr(new FolderRef(std::move(fd), path, st, followLink));
}

FolderRefPtr FolderRef::open(const QByteArray &path, const struct stat *seen, bool followLink)
{
    return validated(
        UniqueFd(::open(path.constData(), kFolderFlags | (followLink ? 0 : O_NOFOLLOW))), path,
        seen, followLink);
}

FolderRefPtr FolderRef::openChild(const FolderRef &parent, const QByteArray &name,
                                  const QByteArray &path, const struct stat *seen)
{
    return validated(UniqueFd(::openat(parent.fd(), name.constData(), kFolderFlags | O_NOFOLLOW)),
                     path, seen, false);
}

bool FolderRef::inPlace() const
{
    struct stat st {};
    const int found =
        mFollowLink ? ::stat(mPath.constData(), &st) : ::lstat(mPath.constData(), &st);
    return found == 0 && S_ISDIR(st.st_mode) && st.st_dev == mDevice && st.st_ino == mInode;
}

QByteArray FolderRef::entryPath(const QByteArray &name) const
{
    return descriptorPath(mFd.get()) + '/' + name;
}

QByteArray FolderRef::entryPathForCommands(const QByteArray &name) const
{
    return "/proc/" + QByteArray::number(::getpid()) + "/fd/" + QByteArray::number(mFd.get()) +
           '/' + name;
}

} // namespace forks
