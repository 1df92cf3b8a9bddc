#include "framework/CompanionNames.h"

#include "forks/AppleDouble.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "forks/WritePoints.h"
#include "forks/WriteTemporaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace companionnames {

namespace {

std::atomic<bool> gHardLinksDisabled{false};

constexpr char kCompanionPrefix[] = "._";

// link(2) fails with these where the file system has no hard links.
bool noHardLinks(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS || err == EXDEV;
}

// Where the data extent at or after `at` begins and ends in `fd` (of
// `size` bytes): {size, size} when only a hole is left. Without hole
// support the whole rest counts as data.
std::pair<int64_t, int64_t> dataExtent(int fd, int64_t at, int64_t size)
{
    const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? std::pair(size, size) : std::pair(at, size);
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    return {std::min<int64_t>(data, size), hole < 0 ? size : std::min<int64_t>(hole, size)};
}

// True when the two regular files hold the same bytes. Only their data
// extents are read (holes read as zeros), piece by piece, so a sparse
// companion costs what it holds on the disk, and a large one no more
// memory than a small one. A stopped run (LockWaitStop) ends the
// comparison: the files count as different.
bool sameContents(const QByteArray &a, const QByteArray &b)
{
    constexpr int64_t kChunk = 1024 * 1024;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const UniqueFd fa(filebytes::openFile(a.constData(), flags));
    const UniqueFd fb(filebytes::openFile(b.constData(), flags));
    struct stat sa {
    }, sb{};
    if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        sa.st_size != sb.st_size)
        return false;
    const int64_t size = sa.st_size;
    QByteArray bufferA(kChunk, Qt::Uninitialized);
    QByteArray bufferB(kChunk, Qt::Uninitialized);
    int64_t at = 0;
    while (at < size) {
        if (forks::LockWaitStop::runStopped())
            return false;
        // The next byte held by either file, and where that stretch of
        // data ends in the file that holds it; both hold zeros before it.
        const auto [dataA, endA] = dataExtent(fa.get(), at, size);
        const auto [dataB, endB] = dataExtent(fb.get(), at, size);
        const int64_t from = std::min(dataA, dataB);
        if (from >= size)
            return true;
        int64_t to = dataA == from ? endA : endB;
        if (dataB == from)
            to = std::max(to, endB);
        for (int64_t pos = from; pos < to; pos += kChunk) {
            if (forks::LockWaitStop::runStopped())
                return false;
            const qsizetype want = qsizetype(std::min(kChunk, to - pos));
            if (!filebytes::readExactlyAt(fa.get(), pos, bufferA.data(), want) ||
                !filebytes::readExactlyAt(fb.get(), pos, bufferB.data(), want) ||
                std::memcmp(bufferA.constData(), bufferB.constData(), size_t(want)) != 0)
                return false;
        }
        at = to;
    }
    return true;
}

} // namespace

int stage(const QByteArray &from, const QByteArray &to, bool &made)
{
    made = false;
    int err = EOPNOTSUPP;
    if (!gHardLinksDisabled) {
        if (::link(from.constData(), to.constData()) == 0) {
            made = true;
            return 0;
        }
        err = errno;
    }
    struct stat st {};
    if (err == EEXIST || ::lstat(to.constData(), &st) == 0)
        // Staged by a rename that was stopped before it ended, or another file.
        return sameCompanion(from, to) ? 0 : EEXIST;
    if (!noHardLinks(err))
        return err;
    err = forks::copyCompanionFile(from, to);
    made = err == 0;
    return err;
}

bool sameCompanion(const QByteArray &a, const QByteArray &b)
{
    struct stat sa {};
    struct stat sb {};
    if (::lstat(a.constData(), &sa) != 0 || ::lstat(b.constData(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // A copy someone else made is not the companion, whatever its bytes.
    if (sa.st_uid != sb.st_uid || sa.st_size != sb.st_size)
        return false;
    return sameContents(a, b);
}

namespace {

// The names in a folder, and x for every "._x" among them.
struct FolderNames {
    std::set<QByteArray> names;
    std::vector<QByteArray> companionOf;

    bool hasOrphan() const
    {
        return std::any_of(companionOf.begin(), companionOf.end(),
                           [&](const QByteArray &x) { return !names.count(x); });
    }
};

bool readNames(const QByteArray &folder, FolderNames &listing)
{
    listing = FolderNames();
    UniqueFd fd(
        filebytes::openFile(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR *dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
    if (!dir)
        return false;
    fd.release();
    // A listing that ends in an error lacks names: their companions would
    // pass for stale.
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        listing.names.insert(name);
        if (name.size() > 2 && name.startsWith(kCompanionPrefix))
            listing.companionOf.push_back(name.mid(2));
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

} // namespace

namespace {

// The name less its extension ("a" for "a.jpg"); empty when it has none.
// Two names are one plus an extension of the other exactly when one of them
// is the other's stem.
QByteArray stemOf(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 && dot < name.size() - 1 ? name.left(dot) : QByteArray();
}

// The companions of a folder's existing files, indexed once per folder so
// that each orphan finds its possible twins without a look at every other
// companion.
class TwinIndex {
public:
    TwinIndex(const FolderNames &listing, const QByteArray &prefix)
        : mListing(listing), mPrefix(prefix)
    {
        for (const QByteArray &x : listing.companionOf) {
            const QByteArray stem = stemOf(x);
            if (!stem.isEmpty() && listing.names.count(x))
                mByStem[stem].push_back(x);
        }
    }

    // The attached companions whose data file's name is `orphan` plus or
    // less an extension.
    std::vector<QByteArray> extensionTwins(const QByteArray &orphan) const
    {
        std::vector<QByteArray> twins;
        const QByteArray stem = stemOf(orphan);
        if (!stem.isEmpty() && mListing.names.count(stem) &&
            mListing.names.count(kCompanionPrefix + stem))
            twins.push_back(stem);
        if (const auto it = mByStem.find(orphan); it != mByStem.end())
            twins.insert(twins.end(), it->second.begin(), it->second.end());
        return twins;
    }

    // The attached companion that is the same file as `st`; empty when
    // none. The companions are looked at once, at the first call.
    QByteArray linkedTwin(const struct stat &st)
    {
        if (!mInodesRead) {
            mInodesRead = true;
            for (const QByteArray &x : mListing.companionOf) {
                struct stat twin {};
                if (mListing.names.count(x) &&
                    ::lstat((mPrefix + kCompanionPrefix + x).constData(), &twin) == 0 &&
                    S_ISREG(twin.st_mode))
                    mByInode.emplace(std::pair(twin.st_dev, twin.st_ino), x);
            }
        }
        const auto it = mByInode.find(std::pair(st.st_dev, st.st_ino));
        return it == mByInode.end() ? QByteArray() : it->second;
    }

private:
    const FolderNames &mListing;
    const QByteArray mPrefix;
    std::map<QByteArray, std::vector<QByteArray>> mByStem;
    bool mInodesRead = false;
    std::map<std::pair<dev_t, ino_t>, QByteArray> mByInode;
};

} // namespace

namespace {

// True when "._name" in the folder `prefix` leads to is the companion of
// the file "name" there: both have one owner.
bool ownCompanion(const QByteArray &prefix, const QByteArray &name)
{
    struct stat file {
    }, companion{};
    return ::lstat((prefix + name).constData(), &file) == 0 &&
           ::lstat((prefix + kCompanionPrefix + name).constData(), &companion) == 0 &&
           file.st_uid == companion.st_uid;
}

// unlink(2) of a stale companion: a failure other than its being gone
// already is told to `failed`.
bool removeStale(const QByteArray &path, std::vector<FailedRemoval> *failed)
{
    if (::unlink(path.constData()) == 0)
        return true;
    if (failed && !forks::isAbsence(errno))
        failed->push_back({path, errno});
    return false;
}

} // namespace

std::vector<QByteArray> removeStaleCompanions(const QByteArray &folder,
                                              std::vector<FailedRemoval> *failed)
{
    forks::reachWritePoint(kStaleSweepStarting);
    FolderNames listing;
    if (!readNames(folder, listing) || !listing.hasOrphan())
        return {};
    // A rename between its steps holds the folder's lock and looks just
    // like one that was stopped there: leftovers are only judged while no
    // writer holds it, from a listing taken under it.
    UniqueFd lock;
    if (!forks::FolderLock::tryLock(folder, lock) || !readNames(folder, listing))
        return {};
    struct stat folderStat {};
    if (::stat(folder.constData(), &folderStat) != 0)
        return {};

    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    const auto companionPathOf = [&](const QByteArray &name) {
        return prefix + kCompanionPrefix + name;
    };
    TwinIndex index(listing, prefix);
    std::vector<QByteArray> removed;
    for (const QByteArray &orphan : listing.companionOf) {
        if (listing.names.count(orphan))
            continue;
        const QByteArray orphanPath = companionPathOf(orphan);
        struct stat st {};
        // Another user's file in a sticky folder is never removed.
        bool companion = false;
        if (::lstat(orphanPath.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !forks::writetemp::mayRemoveFrom(lock.get(), folderStat, st) ||
            forks::isCompanionFile(orphanPath, companion) != 0 || !companion)
            continue;
        // A twin is the same file, or a byte copy with the same owner: a
        // copy someone else made of another user's companion is not one.
        bool twinFound = false;
        // The twin is its own file's companion: one another owner's file
        // carries is no file's.
        if (st.st_nlink > 1) {
            const QByteArray twin = index.linkedTwin(st);
            twinFound = !twin.isEmpty() && ownCompanion(prefix, twin);
        } else {
            for (const QByteArray &other : index.extensionTwins(orphan)) {
                struct stat twin {};
                const QByteArray twinPath = companionPathOf(other);
                if (::lstat(twinPath.constData(), &twin) == 0 && twin.st_uid == st.st_uid &&
                    ownCompanion(prefix, other) && sameCompanion(orphanPath, twinPath)) {
                    twinFound = true;
                    break;
                }
            }
        }
        if (!twinFound)
            continue;
        forks::reachWritePoint(kStaleCompanionJudged);
        // Removed only while the name still holds the file judged, and as
        // its owner could where others may change the folder.
        struct stat now {};
        if (::lstat(orphanPath.constData(), &now) != 0 || !forks::sameFile(now, st) ||
            now.st_uid != st.st_uid)
            continue;
        const forks::ActAsOwner owner(lock.get(), now);
        if (owner.error()) {
            if (failed)
                failed->push_back({orphanPath, owner.error()});
            continue;
        }
        if (removeStale(orphanPath, failed))
            removed.push_back(orphanPath);
    }
    if (!removed.empty())
        forks::noteFileChange();
    return removed;
}

void setHardLinksDisabledForTesting(bool disabled)
{
    gHardLinksDisabled = disabled;
}

} // namespace companionnames
