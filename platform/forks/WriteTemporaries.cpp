#include "forks/WriteTemporaries.h"

#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"

#include "forks/ExaminationCache.h"
#include "forks/FileAttributes.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FileModes.h"
#include "forks/FolderRef.h"
#include "forks/PathNames.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace forks::writetemp {

namespace {

constexpr int kUniqueLength = 6;
constexpr char kAccessAcl[] = "system.posix_acl_access";

bool isAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QByteArray uniqueName(const QByteArray &stem)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = stem;
    for (int i = 0; i < kUniqueLength; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    return name;
}

// 0 when `path` still names the open file `fd`; ENOENT when the name is
// gone or names another file; otherwise the errno of a look that failed.
int stillNamed(const QByteArray &path, int fd)
{
    struct stat named {
    }, open{};
    if (::lstat(path.constData(), &named) != 0 || ::fstat(fd, &open) != 0)
        return errno;
    return sameFile(named, open) ? 0 : ENOENT;
}

bool tryLock(int fd, int &err)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    err = result == 0 ? 0 : errno;
    return result == 0;
}

// A failure to list, read or write an attribute that the replacement may
// pass over (filemodes::mayPass). Any other (a user.* attribute or the ACL
// refused, an I/O error, a full disk) fails the replacement: the file
// would lose what it had.
bool attributeMayBeDropped(int err, const char *name)
{
    return filemodes::mayPass(filemodes::Step::CopyAttribute, err, -1, name);
}

bool copiedNamespace(const char *name)
{
    // File capabilities grant privileges to what the file holds: new
    // content never inherits them.
    if (std::strcmp(name, "security.capability") == 0)
        return false;
    for (const char *prefix : {"user.", "security.", "trusted."}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return std::strcmp(name, kAccessAcl) == 0;
}

// Whether the file `st` is one of the identity this thread acts on files
// with: the runner's own, or the owner's whose identity a privileged run
// took for it. Only such a file's owner may lend itself the read bit.
bool ownFile(const struct stat &st)
{
    return st.st_uid == uid_t(::setfsuid(uid_t(-1)));
}

// Reads the attribute `name` of the open file `fd`. The owner of a file it
// may not read (mode 0200) may not read its attributes either, whatever
// the descriptor: the read bit is lent for the moment, as the owner may.
ssize_t readOwnAttribute(int fd, const char *name, QByteArray &value)
{
    const auto read = [&] { return readAttribute(fd, name, value); };
    ssize_t got = read();
    if (got >= 0 || errno != EACCES)
        return got;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !ownFile(st) || (st.st_mode & S_IRUSR) || !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    const QByteArray self = descriptorPath(fd);
    if (::chmod(self.constData(), (st.st_mode | S_IRUSR) & 07777) != 0) {
        errno = EACCES;
        return -1;
    }
    got = read();
    const int err = errno;
    const bool restored = ::chmod(self.constData(), st.st_mode & 07777) == 0;
    if (!restored)
        return -1; // the file is not left more open than it was without a word
    errno = err;
    return got;
}

// Copies the attribute `name` of `from` to `to`. 0, or an errno value for
// a failure that the file may not pass over (attributeMayBeDropped).
int copyAttribute(int from, int to, const char *name)
{
    QByteArray value;
    if (readOwnAttribute(from, name, value) < 0)
        return attributeMayBeDropped(errno, name) ? 0 : errno;
    if (::fsetxattr(to, name, value.constData(), size_t(value.size()), 0) != 0 &&
        !attributeMayBeDropped(errno, name))
        return errno;
    return 0;
}

// Copies the extended attributes of `from` in the namespaces kept, and its
// access ACL when `withAcl`. 0, or an errno value for a failure that the
// file may not pass over.
int copyAttributes(int from, int to, bool withAcl)
{
    QByteArray names;
    if (readAttributeNames(from, names) < 0)
        return attributeMayBeDropped(errno, nullptr) ? 0 : errno;
    for (const char *name = names.constData(); name < names.constData() + names.size();
         name += std::strlen(name) + 1) {
        if (!copiedNamespace(name) || (!withAcl && std::strcmp(name, kAccessAcl) == 0))
            continue;
        if (const int err = copyAttribute(from, to, name))
            return err;
    }
    return 0;
}

// Removes the access ACL a new file took from its folder's default ACL:
// written for whatever the folder holds, it would let its named users and
// groups into the file. 0, or an errno value when one is there and stays.
int removeAccessAcl(int fd)
{
    if (::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ||
        errno == EOPNOTSUPP || errno == ENOSYS)
        return 0;
    return errno;
}

const char *prefixOf(const QByteArray &name)
{
    for (const char *prefix : {kCompanionPrefix, kFileReplacementPrefix}) {
        const qsizetype length = qsizetype(std::strlen(prefix));
        if (name.size() != length + kUniqueLength || !name.startsWith(prefix))
            continue;
        for (qsizetype i = length; i < name.size(); ++i) {
            if (!isAlphanumeric(name[i]))
                return nullptr;
        }
        return prefix;
    }
    return nullptr;
}

// The first bytes of a temporary; fewer when the file is shorter. A
// killed writer's temporary that only its owner could write and nobody
// read (a file of mode 0200) is opened for writing: it is read, when it is
// this user's, by lending the owner the read bit for the moment.
QByteArray headOf(int fd, const struct stat &st, qsizetype length)
{
    QByteArray head(length, '\0');
    UniqueFd reader;
    int from = fd;
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (access == O_WRONLY) {
        if (!ownFile(st) || ::fchmod(fd, (st.st_mode | S_IRUSR) & 07777) != 0)
            return QByteArray();
        reader.reset(
            filebytes::openFile(descriptorPath(fd).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        ::fchmod(fd, st.st_mode & 07777);
        if (!reader.valid())
            return QByteArray();
        from = reader.get();
    }
    const qsizetype n = filebytes::readFullAt(from, 0, head.data(), length);
    if (n < 0)
        return QByteArray();
    head.truncate(n);
    return head;
}

// What this program writes into its temporaries: a companion starts with
// the AppleDouble magic; a replaced data file holds a property list (binary
// or XML) or an alias file's bookmark data. A killed writer may have
// written nothing yet, or only part of the first bytes.
bool holdsWhatWeWrite(int fd, const struct stat &st, const char *prefix)
{
    if (st.st_size == 0)
        return true;
    static const QByteArray kCompanionStart("\x00\x05\x16\x07", 4); // appledouble::kMagic
    static const QByteArray kDataStarts[] = {"bplist", "<?xml", "<plist", "<!DOCTYPE plist",
                                             "book"};
    const bool companion = std::strcmp(prefix, kCompanionPrefix) == 0;
    const QByteArray head = headOf(fd, st, 16);
    if (head.isEmpty())
        return false;
    const auto begins = [&](const QByteArray &start) {
        return head.size() >= start.size() ? head.startsWith(start)
                                           : head.size() == st.st_size && start.startsWith(head);
    };
    if (companion)
        return begins(kCompanionStart);
    return std::any_of(std::begin(kDataStarts), std::end(kDataStarts), begins);
}

// Opens a temporary without following a link, blocking or truncating: for
// reading, or for writing when only that is allowed.
UniqueFd openLeftover(int folder, const QByteArray &name)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(filebytes::openFileAt(folder, name.constData(), O_RDONLY | kFlags));
    if (!fd.valid() && errno == EACCES)
        fd.reset(filebytes::openFileAt(folder, name.constData(), O_WRONLY | kFlags));
    return fd;
}

// EPERM for a folder whose entries, once made, cannot be removed or
// renamed away (append-only; immutable refuses the create anyway): a
// temporary made there could neither be renamed into place nor removed
// again, by this run or any later one. 0 where the folder takes no such
// attributes, or where it may be written but not read (the create then
// tells its own reason); otherwise why it could not be looked at.
int removalRefusedIn(const QByteArray &folder)
{
    const UniqueFd fd(
        filebytes::openFile(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return errno == EACCES ? 0 : errno;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        const int err = errno;
        return err == ENOTTY || err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL ||
                       err == ENOSYS
                   ? 0
                   : err;
    }
    return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL) ? EPERM : 0;
}

} // namespace

int Temporary::create(const QByteArray &folder, const char *prefix, const Likeness &like)
{
    discard();
    if (const int err = removalRefusedIn(folder))
        return err;
    const QByteArray stem = joinPath(folder, prefix);
    // Made with the owner's bits only (or the umask's narrowing of a new
    // file's wish): never wider than what it will be.
    const mode_t made = like.narrowedByUmask ? (like.mode & 0777) : (like.mode & 0700);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = uniqueName(stem);
        UniqueFd fd(filebytes::openFile(
            name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // Between the open and the lock a run clearing leftovers may take
        // the new file for one: it then holds the lock, or has removed the
        // name. Either way that name is given up for another.
        int lockError = 0;
        if (!tryLock(fd.get(), lockError) && lockError == EWOULDBLOCK)
            continue;
        const int named = lockError == 0 ? stillNamed(name, fd.get()) : 0;
        if (named == ENOENT)
            continue;
        // Where the volume has no locks, no run can tell the writer lives:
        // runs keep such a temporary (see removeLeftovers).
        mLock.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        mFd = std::move(fd);
        mPath = name;
        // A look that failed tells nothing: the file made goes, as no run
        // may remove it where others own the folder's files.
        if (named) {
            discard();
            return named;
        }
        if (const int err = settle(like)) {
            discard();
            return err;
        }
        return 0;
    }
    return EEXIST;
}

int Temporary::settle(const Likeness &like)
{
    if (like.narrowedByUmask)
        return 0;
    mode_t mode = like.mode & 07777;
    if (const int err = removeAccessAcl(mFd.get()))
        return err;
    const int ownerSource = like.replaced >= 0 ? like.replaced : like.ownerFrom;
    struct stat replaced {};
    if (ownerSource >= 0 && ::fstat(ownerSource, &replaced) != 0)
        return errno;
    if (ownerSource >= 0) {
        // Owner first: a change of owner may clear set-id bits that the mode
        // then puts back. Only root may give a file away; a member of the
        // file's group can still keep the group, so that the group's other
        // members keep their access.
        // Any other failure fails the change: the file would go to this
        // user, or to no group its members are in.
        if (const int err = filemodes::changeOwner(mFd.get(), replaced.st_uid, replaced.st_gid)) {
            if (!filemodes::mayPass(filemodes::Step::GiveAway, err, mFd.get()))
                return err;
            const int groupErr = filemodes::changeOwner(mFd.get(), uid_t(-1), replaced.st_gid);
            if (groupErr && !filemodes::mayPass(filemodes::Step::KeepGroup, groupErr, mFd.get()))
                return groupErr;
        }
        struct stat now {};
        if (::fstat(mFd.get(), &now) != 0)
            return errno;
        const bool groupKept = now.st_gid == replaced.st_gid;
        // A group that could not be kept gets no more than everyone else
        // had; the access ACL, written for the old group, stays behind.
        if (!groupKept)
            mode = (mode & ~mode_t(S_ISGID | 070)) | ((mode & 07) << 3);
        int err = 0;
        if (like.replaced >= 0)
            err = copyAttributes(like.replaced, mFd.get(), groupKept);
        else if (groupKept)
            err = copyAttribute(like.ownerFrom, mFd.get(), kAccessAcl);
        if (err)
            return err;
    }
    const int err = filemodes::changeMode(mFd.get(), mode);
    return err == 0 || filemodes::mayPass(filemodes::Step::ChangeMode, err, mFd.get()) ? 0 : err;
}

int Temporary::flush()
{
    if (::fsync(mFd.get()) != 0)
        return errno;
    return mFd.close() ? 0 : errno;
}

int Temporary::commit(const QByteArray &target, bool noReplace)
{
    if (noReplace ? !filebytes::renameNoReplace(mPath, target)
                  : ::rename(mPath.constData(), target.constData()) != 0)
        return errno ? errno : EIO;
    mPath.clear();
    mLock.reset();
    return 0;
}

void Temporary::discard()
{
    // Cleaning up after a failure: errno stays as that failure left it.
    const int saved = errno;
    mFd.reset();
    if (!mPath.isEmpty())
        ::unlink(mPath.constData());
    mPath.clear();
    mLock.reset();
    errno = saved;
}

bool mayRemoveFrom(int folderFd, const struct stat &folder, const struct stat &entry)
{
    return !(folder.st_mode & S_ISVTX) || entry.st_uid == actingUid() || actsAsOwnersIn(folderFd);
}

bool isTemporaryName(const QByteArray &name)
{
    return prefixOf(name) != nullptr;
}

std::vector<QByteArray> removeLeftovers(const FolderRef &folder,
                                        const std::vector<QByteArray> &names,
                                        std::vector<FailedRemoval> *failed)
{
    struct stat folderStat {};
    if (::fstat(folder.fd(), &folderStat) != 0)
        return {};
    std::vector<QByteArray> removed;
    for (const QByteArray &name : names) {
        const char *prefix = prefixOf(name);
        if (!prefix)
            continue;
        // Gone meanwhile, or a link now in its place (the open refuses to
        // follow it): nothing to tell.
        const auto fails = [&](int err) {
            if (failed && !isAbsence(err) && err != ELOOP)
                failed->push_back({joinPath(folder.path(), name), err});
        };
        struct stat seen {
        }, open{};
        if (::fstatat(folder.fd(), name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            fails(errno);
            continue;
        }
        if (!S_ISREG(seen.st_mode) || !mayRemoveFrom(folder.fd(), folderStat, seen))
            continue;
        const UniqueFd fd = openLeftover(folder.fd(), name);
        if (!fd.valid() || ::fstat(fd.get(), &open) != 0) {
            fails(errno);
            continue;
        }
        int lockError = 0;
        // Held: its writer lives. Not lockable at all: nobody can tell.
        if (!sameFile(seen, open) || !tryLock(fd.get(), lockError))
            continue;
        // Someone's own file under a name like ours stays.
        if (!holdsWhatWeWrite(fd.get(), open, prefix))
            continue;
        struct stat named {};
        if (::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            fails(errno);
            continue;
        }
        if (!sameFile(named, open))
            continue;
        // Removed as its owner could, where others may change the folder.
        const ActAsOwner owner(folder.fd(), named);
        if (owner.error()) {
            fails(owner.error());
            continue;
        }
        if (::unlinkat(folder.fd(), name.constData(), 0) != 0) {
            fails(errno);
            continue;
        }
        removed.push_back(joinPath(folder.path(), name));
    }
    if (!removed.empty())
        noteFileChange();
    return removed;
}

std::vector<QByteArray> removeLeftovers(const QByteArray &folder,
                                        const std::vector<QByteArray> &names,
                                        std::vector<FailedRemoval> *failed)
{
    const FolderRefPtr held = FolderRef::open(folder, nullptr, true);
    return held ? removeLeftovers(*held, names, failed) : std::vector<QByteArray>();
}

} // namespace forks::writetemp
