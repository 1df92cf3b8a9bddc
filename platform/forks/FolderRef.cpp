#include "forks/FolderRef.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"

#include <QHash>

#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace forks {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The start of every path that descriptorPath makes.
const QByteArray kOwnDescriptors = "/proc/self/fd/";

// -1 until first asked.
std::atomic<int> gProcFd{-1};

// This process's id, asked once (and once more in a forked child): paths
// for commands name it.
std::atomic<pid_t> gOwnPid{0};

void forgetOwnPid()
{
    gOwnPid = 0;
}

pid_t ownPid()
{
    static const int registered = ::pthread_atfork(nullptr, nullptr, &forgetOwnPid);
    (void)registered;
    pid_t pid = gOwnPid.load();
    if (pid == 0) {
        pid = ::getpid();
        gOwnPid = pid;
    }
    return pid;
}

// The kernel's name of the open folder `fd`; "" when it has none that fits,
// or is not a plain path (a folder removed, one outside this root).
QByteArray kernelPath(int fd)
{
    char target[PATH_MAX];
    const QByteArray link = descriptorPath(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target || target[0] != '/')
        return QByteArray();
    return QByteArray(target, int(n));
}

// Every folder held open, by its descriptor: a writer that is handed a
// path through one finds the folder's listed place again.
struct Registry {
    std::mutex mutex;
    QHash<int, const FolderRef *> held;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

bool checkProcFd()
{
    struct statfs fs {};
    const bool looked = ::statfs("/proc/self/fd", &fs) == 0;
    const int err = looked || isAbsence(errno) ? 0 : errno;
    const bool available = looked && fs.f_type == PROC_SUPER_MAGIC;
    gProcFd = available ? 1 : 0;
    if (!available)
        errno = err;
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
    mEntryPrefix = descriptorPath(mFd.get()) + '/';
    const std::lock_guard lock(registry().mutex);
    registry().held.insert(mFd.get(), this);
}

FolderRef::~FolderRef()
{
    const std::lock_guard lock(registry().mutex);
    registry().held.remove(mFd.get());
}

int FolderRef::entryFolderPlaceError(const QByteArray &path)
{
    if (!path.startsWith(kOwnDescriptors))
        return 0;
    const qsizetype start = kOwnDescriptors.size();
    qsizetype end = path.indexOf('/', start);
    if (end < 0)
        end = path.size();
    bool number = false;
    const int fd = path.mid(start, end - start).toInt(&number);
    if (!number)
        return 0;
    // Asked under the registry's lock, which the folder's destructor takes
    // too: the descriptor cannot close and be reused meanwhile.
    const std::lock_guard lock(registry().mutex);
    const FolderRef *folder = registry().held.value(fd);
    return folder ? folder->placeError() : 0;
}

FolderRefPtr FolderRef::validated(UniqueFd fd, const QByteArray &path, const struct stat *seen,
                                  bool followLink, FolderRefPtr parent, const QByteArray &name)
{
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return nullptr;
    int err = 0;
    if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (seen && !sameFile(*seen, st))
        err = kOtherFolder;
    if (err != 0) {
        fd.reset();
        errno = err;
        return nullptr;
    }
    const auto folder =
        std::shared_ptr<FolderRef>(new FolderRef(std::move(fd), path, st, followLink));
    if (parent)
        folder->mDepth = parent->mDepth + 1;
    else
        folder->mKernelPath = kernelPath(folder->fd());
    folder->mParent = std::move(parent);
    folder->mName = name;
    return folder;
}

FolderRefPtr FolderRef::open(const QByteArray &path, const struct stat *seen, bool followLink)
{
    return validated(UniqueFd(filebytes::openFile(path.constData(),
                                                  kFolderFlags | (followLink ? 0 : O_NOFOLLOW))),
                     path, seen, followLink);
}

FolderRefPtr FolderRef::openChild(const FolderRef &parent, const QByteArray &name,
                                  const struct stat *seen)
{
    return validated(
        UniqueFd(filebytes::openFileAt(parent.fd(), name.constData(), kFolderFlags | O_NOFOLLOW)),
        QByteArray(), seen, false, parent.shared_from_this(), name);
}

bool FolderRef::isThis(const struct stat &st) const
{
    return S_ISDIR(st.st_mode) && st.st_dev == mDevice && st.st_ino == mInode;
}

bool FolderRef::placeConfirmedByName() const
{
    // Worth it only where it spares looks at folders above.
    if (mDepth < 2 || !procFdAvailable())
        return false;
    const QByteArray now = kernelPath(fd());
    // The name must be, from the end, this folder's name and those of the
    // folders above it, then the kernel's name of the first folder.
    qsizetype end = now.size();
    const FolderRef *folder = this;
    for (; folder->mParent; folder = folder->mParent.get()) {
        const qsizetype start = end - folder->mName.size();
        if (start < 1 || now[start - 1] != '/' ||
            std::memcmp(now.constData() + start, folder->mName.constData(),
                        size_t(folder->mName.size())) != 0)
            return false;
        end = start - 1;
    }
    const QByteArray &first = folder->mKernelPath;
    if (first.isEmpty() || end != first.size() ||
        std::memcmp(now.constData(), first.constData(), size_t(end)) != 0)
        return false;
    // The first folder was opened by its path, which may lead through links:
    // it is asked by that path.
    struct stat st {};
    const int found = folder->mFollowLink ? ::stat(folder->mPath.constData(), &st)
                                          : ::lstat(folder->mPath.constData(), &st);
    return found == 0 && folder->isThis(st);
}

int FolderRef::placeError() const
{
    // Asked as the runner, who opened the folder: the owner a privileged
    // run acts as may not pass through the folders above it (a tree
    // restored under a folder only the runner may enter).
    const ActingAsRunner runner;
    if (placeConfirmedByName())
        return 0;
    // Nothing under the name (or a file where a folder on the way was) is
    // a folder gone from its place; any other failed look says nothing.
    const auto lookFailed = [] { return isAbsence(errno) ? kOtherFolder : errno; };
    // Up the folders it was opened through, one name at a time: no path is
    // resolved whole, so a folder deeper than the longest path is asked too.
    const FolderRef *folder = this;
    struct stat st {};
    for (; folder->mParent; folder = folder->mParent.get()) {
        if (::fstatat(folder->mParent->fd(), folder->mName.constData(), &st, AT_SYMLINK_NOFOLLOW) !=
            0)
            return lookFailed();
        if (!folder->isThis(st))
            return kOtherFolder;
    }
    const QByteArray &path = folder->mPath;
    const int found =
        folder->mFollowLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (found != 0)
        return lookFailed();
    return folder->isThis(st) ? 0 : kOtherFolder;
}

QByteArray FolderRef::path() const
{
    if (!mParent)
        return mPath;
    std::vector<const FolderRef *> chain;
    qsizetype size = 0;
    const FolderRef *folder = this;
    for (; folder->mParent; folder = folder->mParent.get()) {
        chain.push_back(folder);
        size += folder->mName.size() + 1;
    }
    QByteArray path = folder->mPath;
    path.reserve(path.size() + size);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.endsWith('/'))
            path += '/';
        path += (*it)->mName;
    }
    return path;
}

std::optional<QByteArray> FolderRef::namesBelow(const FolderRef &above) const
{
    std::vector<const FolderRef *> chain;
    qsizetype size = 0;
    const FolderRef *folder = this;
    for (; folder && folder != &above; folder = folder->mParent.get()) {
        chain.push_back(folder);
        size += folder->mName.size() + 1;
    }
    if (!folder)
        return std::nullopt;
    QByteArray names;
    names.reserve(size);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!names.isEmpty())
            names += '/';
        names += (*it)->mName;
    }
    return names;
}

QByteArray FolderRef::pathNow() const
{
    const QByteArray now = kernelPath(mFd.get());
    return now.isEmpty() ? path() : now;
}

QByteArray FolderRef::entryPath(const QByteArray &name) const
{
    return mEntryPrefix + name;
}

QByteArray FolderRef::entryPathForCommands(const QByteArray &name) const
{
    return "/proc/" + QByteArray::number(ownPid()) + "/fd/" + QByteArray::number(mFd.get()) + '/' +
           name;
}

int lstatEntry(const QByteArray &path, struct stat &st)
{
    static const QByteArray kPrefix = "/proc/self/fd/";
    if (path.startsWith(kPrefix)) {
        const qsizetype start = kPrefix.size();
        const qsizetype slash = path.indexOf('/', start);
        int fd = 0;
        qsizetype i = start;
        for (; i < slash && path[i] >= '0' && path[i] <= '9' && fd < (1 << 24); ++i)
            fd = fd * 10 + (path[i] - '0');
        const char *name = path.constData() + slash + 1;
        if (slash > start && i == slash && *name && !std::strchr(name, '/') &&
            qsizetype(std::strlen(name)) == path.size() - slash - 1) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                return 0;
            // A descriptor no longer open is a folder that is gone, as the
            // path through /proc would say.
            if (errno == EBADF)
                errno = ENOENT;
            return -1;
        }
    }
    return ::lstat(path.constData(), &st);
}

} // namespace forks
