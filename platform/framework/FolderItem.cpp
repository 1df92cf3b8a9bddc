#include "framework/FolderItem.h"

#include "forks/WritePoints.h"
#include "framework/CompanionNames.h"

#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/PathNames.h"
#include "forks/UniqueFd.h"
#include "forks/WriteTemporaries.h"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

using forks::joinPath;

bool validChildName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

// Through the examination memory: one examination's queries share a stat.
bool lstatPath(const QByteArray &path, struct stat &st)
{
    return forks::cachedLstat(path, st);
}

using forks::namesFile;

// Whether a listed entry named like a writer's temporary may be one:
// writers make only regular files. An entry that cannot be looked at stays
// taken for one, so nothing of a writer's is ever handled as the user's.
bool mayBeWriteTemporary(int folderFd, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_REG;
    struct stat st {};
    return ::fstatat(folderFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode);
}

// Folder extensions macOS shows as a single item (packages).
bool isPackageExtension(const QByteArray &extension)
{
    static const QByteArray kPackages[] = {
        "app",        "appex",       "bundle",     "component",     "framework",    "kext",
        "mdimporter", "mpkg",        "pkg",        "plugin",        "prefpane",     "qlgenerator",
        "rtfd",       "saver",       "service",    "wdgt",          "xpc",          "docset",
        "xcodeproj",  "xcworkspace", "playground", "photoslibrary", "sparsebundle",
    };
    const QByteArray lower = extension.toLower();
    return std::find(std::begin(kPackages), std::end(kPackages), lower) != std::end(kPackages);
}

// Moves a file's companion along with a rename: the new name is staged
// beside the old one before the file moves, rolled back should the file's
// rename fail, and the old name dropped once the file has moved.
// EBUSY for a mount point (a file bind-mounted over the name): it can be
// read and copied, but never renamed or removed. 0 for any other entry, or
// where the system cannot tell; otherwise why it could not be looked at.
int mountedOver(const QByteArray &path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE,
                &st) != 0)
        return errno == ENOSYS ? 0 : errno;
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (st.stx_attributes & STATX_ATTR_MOUNT_ROOT)
               ? EBUSY
               : 0;
}

class CompanionMove {
public:
    CompanionMove(const QByteArray &oldName, const QByteArray &newName)
        : mOld(oldName), mNew(newName)
    {
    }

    // Asked under the lock: a companion being written as the rename began
    // is on the disk now. One that cannot be looked at or read (no
    // permission, no descriptor left, an I/O error) cannot be told from
    // another file, nor be moved safely: the file stays with it.
    int stage(const forks::FolderLock &lock, qsizetype newNameSize, const QByteArray &examined)
    {
        if (const int err = oldNameHolds(mPresent, examined))
            return err;
        // Where the folder has no lock, a second renamer could move the
        // file between these steps: a companion is never moved unguarded.
        if (mPresent && lock.state() != forks::FolderLock::State::Held)
            return ENOLCK;
        // A companion "._name" must fit too, or its forks would be lost.
        if (mPresent && newNameSize + 2 > NAME_MAX)
            return ENAMETOOLONG;
        if (!mPresent) {
            // Another file's forks would become this file's.
            bool taken = false;
            if (const int err = forks::isCompanionFile(mNew, taken))
                return err;
            return taken ? EEXIST : 0;
        }
        if (::lstat(mOld.constData(), &mOldSeen) != 0)
            return errno;
        // A companion that is a mount point would be copied to the new name
        // and keep the old one: the file would move without it.
        if (const int err = mountedOver(mOld))
            return err;
        if (const int err = companionnames::stage(mOld, mNew, mStaged))
            return err;
        if (::lstat(mNew.constData(), &mStagedSeen) != 0) {
            // The name was made a moment ago under the lock, and nothing
            // moves: it goes again.
            const int err = errno;
            if (mStaged)
                ::unlink(mNew.constData());
            mStaged = false;
            return err;
        }
        return 0;
    }

    // Asked again under the lock once the file has moved: a companion that
    // a program which takes no lock made at the old name meanwhile (or one
    // it put there in place of the one staged) would be left behind. 0 when
    // the file may stay under its new name, or EWOULDBLOCK.
    int recheck(const QByteArray &examined) const
    {
        if (mPresent) {
            // A copy staged (no hard links) misses a rewrite in place too.
            struct stat now {};
            if (::lstat(mOld.constData(), &now) != 0 || !forks::sameFile(now, mOldSeen))
                return EWOULDBLOCK;
            const bool copied = !forks::sameFile(mStagedSeen, mOldSeen);
            return copied && (now.st_size != mOldSeen.st_size ||
                              now.st_ctim.tv_sec != mOldSeen.st_ctim.tv_sec ||
                              now.st_ctim.tv_nsec != mOldSeen.st_ctim.tv_nsec)
                       ? EWOULDBLOCK
                       : 0;
        }
        bool present = false;
        const int err = oldNameHolds(present, examined);
        return err || present ? EWOULDBLOCK : 0;
    }

    // Undone only while the old name still holds the companion: should
    // someone else have moved the file meanwhile, the staged name may now
    // be the companion's only one.
    void rollBack() const
    {
        if (mStaged && namesFile(mOld, mOldSeen) && namesFile(mNew, mStagedSeen))
            ::unlink(mNew.constData());
    }

    // After the file moved back: the staged name goes while it holds what
    // was staged. The companion at the old name, if it replaced the one
    // staged, is the one its writer meant to keep.
    void dropStaged() const
    {
        if (mStaged && namesFile(mNew, mStagedSeen))
            ::unlink(mNew.constData());
    }

    // The old name goes only while the new one holds the companion, so it
    // is never the last name. Should this fail, the old name is a duplicate
    // that a walk removes.
    void dropOldName() const
    {
        if (mPresent && namesFile(mNew, mStagedSeen) && namesFile(mOld, mOldSeen))
            ::unlink(mOld.constData());
    }

private:
    // Whether the old companion name holds a companion. A regular file
    // there too short for one, where the examination (`examined`, the
    // file's path) found a companion, is one being rewritten in place
    // (truncated, then filled): EWOULDBLOCK, as for a busy folder.
    int oldNameHolds(bool &present, const QByteArray &examined) const
    {
        if (const int err = forks::isCompanionFile(mOld, present))
            return err;
        struct stat st {};
        if (!present && forks::examinedWithCompanion(examined) &&
            ::lstat(mOld.constData(), &st) == 0 && S_ISREG(st.st_mode))
            return EWOULDBLOCK;
        return 0;
    }

    QByteArray mOld;
    QByteArray mNew;
    bool mPresent = false;
    bool mStaged = false;
    struct stat mOldSeen {};
    struct stat mStagedSeen {};
};

} // namespace

FolderItem::FolderItem(QByteArray nativePath) : mPath(withoutTrailingSlashes(std::move(nativePath)))
{
}

FolderItem::FolderItem(std::shared_ptr<const PathNode> above, QByteArray name)
    : mPath(std::move(name)), mAbove(std::move(above))
{
}

std::shared_ptr<const FolderItem::PathNode> FolderItem::asFolder() const
{
    std::lock_guard lock(mChildrenMutex);
    if (!mAsFolder)
        mAsFolder = std::make_shared<const PathNode>(PathNode{mAbove, mPath});
    return mAsFolder;
}

FolderItem::FolderItem(const FolderItem &other)
    : mPath(other.mPath), mAbove(other.mAbove), mLastError(other.mLastError.load()),
      mCompanionAbsentSince(other.mCompanionAbsentSince), mFolder(other.mFolder),
      mThroughFolder(other.mThroughFolder)
{
}

void FolderItem::setListedIn(const forks::FolderRefPtr &folder)
{
    setFolder(folder);
}

void FolderItem::setFolder(const forks::FolderRefPtr &folder)
{
    mFolder = folder;
    mThroughFolder = folder ? folder->entryPath(Name()) : QByteArray();
}

FolderItem &FolderItem::operator=(const FolderItem &other)
{
    if (this == &other)
        return *this;
    mPath = other.mPath;
    mAbove = other.mAbove;
    mLastError = other.mLastError.load();
    mCompanionAbsentSince = other.mCompanionAbsentSince;
    mFolder = other.mFolder;
    mThroughFolder = other.mThroughFolder;
    std::lock_guard lock(mChildrenMutex);
    mChildren.reset();
    mAsFolder.reset();
    return *this;
}

FolderItemPtr FolderItem::fromNativePath(const QByteArray &path)
{
    if (path.isEmpty())
        return nullptr;
    return std::make_shared<FolderItem>(path);
}

FolderItemPtr FolderItem::fromURL(const QString &url)
{
    static const QString kScheme = QStringLiteral("file://");
    if (!url.startsWith(kScheme, Qt::CaseInsensitive))
        return nullptr;
    QString rest = url.mid(kScheme.size());
    for (const QChar end : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0)
            rest.truncate(at);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return nullptr;
    const QString host = rest.left(slash);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return nullptr;
    return fromNativePath(QByteArray::fromPercentEncoding(rest.mid(slash).toUtf8()));
}

int FolderItem::errorCodeForErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return kAccessDenied;
    case EEXIST:
        return kDuplicateName;
    case ENOENT:
        return kFileNotFound;
    case ENAMETOOLONG:
        return kBadName;
    case EWOULDBLOCK:
        return kFolderBusy;
    case ENOLCK:
        return kFolderUnlockable;
    default:
        return -err;
    }
}

bool FolderItem::fail(int err)
{
    mLastError = errorCodeForErrno(err);
    return false;
}

QByteArray FolderItem::NativePath() const
{
    if (!mAbove)
        return mPath;
    std::vector<const QByteArray *> names{&mPath};
    qsizetype size = mPath.size();
    for (const PathNode *node = mAbove.get(); node; node = node->above.get()) {
        names.push_back(&node->name);
        size += node->name.size() + 1;
    }
    QByteArray path;
    path.reserve(size);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.isEmpty() && !path.endsWith('/'))
            path += '/';
        path += **it;
    }
    return path;
}

QString FolderItem::URLPath() const
{
    QByteArray url = "file://" + NativePath().toPercentEncoding("/");
    if (Directory() && !url.endsWith('/'))
        url += '/';
    return QString::fromLatin1(url);
}

QString FolderItem::ShellPath() const
{
    static const QByteArray kSafe = "/._-+,:@%=";
    const QByteArray path = NativePath();
    const bool plain = !path.isEmpty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kSafe.contains(c);
    });
    const QString text = QString::fromUtf8(path);
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString FolderItem::DisplayName() const
{
    return QString::fromUtf8(Name());
}

QByteArray FolderItem::Name() const
{
    if (mAbove || mPath == "/")
        return mPath;
    return mPath.mid(mPath.lastIndexOf('/') + 1);
}

bool FolderItem::setName(const QByteArray &newName)
{
    if (!validChildName(newName)) {
        mLastError = kBadName;
        return false;
    }
    const QByteArray path = NativePath();
    const qsizetype slash = path.lastIndexOf('/');
    if (path == "/" || slash < 0) {
        mLastError = kBadName;
        return false;
    }
    if (newName == Name()) {
        mLastError = 0;
        return true;
    }
    // Every step goes through the folder's descriptor when the item was
    // listed, so a folder swapped for a link meanwhile never redirects it.
    const forks::FolderRefPtr folder = mFolder.lock();
    const QByteArray in = folder ? folder->entryPath(QByteArray()) : path.left(slash + 1);
    const QByteArray oldPath = in + Name();
    const QByteArray newPath = in + newName;
    const QByteArray oldCompanion = forks::companionPath(oldPath);
    const QByteArray newCompanion = forks::companionPath(newPath);
    // Whatever happens below, files have moved.
    const forks::FileChangeNote changed;
    mCompanionAbsentSince = 0;

    struct stat st {};
    if (::lstat(newPath.constData(), &st) == 0)
        return fail(EEXIST);
    // The file and its companion stay together at every instant (see
    // CompanionNames.h): the companion gets its new name first, beside the
    // old one, then the file moves, then the old companion name goes. The
    // companion writers' lock is held throughout, so a companion rewritten
    // meanwhile (by another instance, the xattr helper) is not left behind
    // under the old name.
    const forks::FolderLock lock(in);
    if (lock.state() == forks::FolderLock::State::Moved)
        return fail(ESTALE);
    if (!lock.mayWrite())
        return fail(lock.error() ? lock.error() : EWOULDBLOCK);
    CompanionMove companion(oldCompanion, newCompanion);
    if (const int err = companion.stage(lock, newName.size(), ReadPath()))
        return fail(err);
    forks::reachWritePoint(companionnames::kCompanionStaged);
    if (!filebytes::renameNoReplace(oldPath, newPath)) {
        const int err = errno;
        companion.rollBack();
        return fail(err);
    }

    const QByteArray readBefore = ReadPath();
    const QByteArray pathBefore = mPath;
    const QByteArray throughBefore = mThroughFolder;
    mPath = mAbove ? newName : path.left(slash + 1) + newName;
    if (folder)
        mThroughFolder = folder->entryPath(newName);
    {
        std::lock_guard lock(mChildrenMutex);
        mAsFolder.reset();
    }
    forks::examinedFileRenamed(readBefore, ReadPath());
    forks::reachWritePoint(companionnames::kFileRenamed);
    if (const int err = companion.recheck(ReadPath())) {
        // The file goes back to the companion that appeared at its old
        // name. Should that fail, the rename stands, and the row says the
        // folder was busy.
        if (filebytes::renameNoReplace(newPath, oldPath)) {
            companion.dropStaged();
            forks::examinedFileRenamed(ReadPath(), readBefore);
            mPath = pathBefore;
            mThroughFolder = throughBefore;
        }
        return fail(err);
    }
    companion.dropOldName();
    mLastError = 0;
    return true;
}

FolderItem FolderItem::folderSwept() const
{
    // The folder a queued file was found in, held open since: its leftovers
    // are judged and removed there, wherever its path leads by now.
    FolderItem folder(forks::folderOf(NativePath()));
    folder.mSweptFolder = true;
    folder.mSwept = mFolder.lock();
    return folder;
}

void FolderItem::listThrough(const forks::FolderRefPtr &folder)
{
    mSweptFolder = true;
    mSwept = folder;
}

std::vector<QByteArray>
FolderItem::RemoveStaleCompanions(std::vector<companionnames::FailedRemoval> *failed) const
{
    // A file's leftovers are its folder's: one sweep for walked and queued
    // files alike.
    if (!mSweptFolder && !Directory())
        return folderSwept().RemoveStaleCompanions(failed);
    std::vector<QByteArray> removed;
    if (const forks::FolderRefPtr listed = children().folder) {
        // Through the listing's descriptor; reported under the folder's path.
        const QByteArray through = listed->entryPath(QByteArray());
        const size_t earlier = failed ? failed->size() : 0;
        removed = companionnames::removeStaleCompanions(through, failed);
        const QByteArray shown =
            removed.empty() && (!failed || failed->size() == earlier) ? QByteArray() : NativePath();
        std::vector<QByteArray> names;
        for (QByteArray &path : removed) {
            names.push_back(path.mid(through.size()));
            path = joinPath(shown, names.back());
        }
        for (size_t i = earlier; failed && i < failed->size(); ++i)
            (*failed)[i].path = joinPath(shown, (*failed)[i].path.mid(through.size()));
        dropFromListing(names);
    }
    return removed;
}

std::vector<QByteArray>
FolderItem::RemoveLeftoverTemporaries(std::vector<companionnames::FailedRemoval> *failed) const
{
    if (!mSweptFolder && !Directory())
        return folderSwept().RemoveLeftoverTemporaries(failed);
    const Listing &listing = children();
    if (!listing.folder)
        return {};
    std::vector<QByteArray> removed =
        forks::writetemp::removeLeftovers(*listing.folder, listing.temporaries, failed);
    std::vector<QByteArray> names;
    for (const QByteArray &path : removed)
        names.push_back(path.mid(path.lastIndexOf('/') + 1));
    dropFromListing(names);
    return removed;
}

void FolderItem::dropFromListing(const std::vector<QByteArray> &names) const
{
    // The listing stays the one read: a folder is listed once, so whatever
    // kept it from being read whole is known before anything in it is
    // changed. Only the names removed from it leave it; an entry changed
    // in any other way meanwhile is found so by the checks made on it.
    // (The removals count as changes: the listing's companion hints are
    // stale from then on, and each entry's companion is looked at again.)
    if (names.empty())
        return;
    std::lock_guard lock(mChildrenMutex);
    if (!mChildren)
        return;
    const auto removed = [&](const QByteArray &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::erase_if(mChildren->children, [&](const ChildEntry &e) { return removed(e.name); });
    std::erase_if(mChildren->temporaries, removed);
}

QByteArray FolderItem::ChangePath() const
{
    return mFolder.expired() ? NativePath() : mThroughFolder;
}

QByteArray FolderItem::ReadPath() const
{
    return !mFolder.expired() && forks::procFdAvailable() ? mThroughFolder : NativePath();
}

QByteArray FolderItem::PathNow() const
{
    const forks::FolderRefPtr folder = mFolder.lock();
    if (!folder || folder->inPlace())
        return NativePath();
    return joinPath(folder->pathNow(), Name());
}

bool FolderItem::FolderInPlace() const
{
    return FolderPlaceError() == 0;
}

int FolderItem::FolderPlaceError() const
{
    const forks::FolderRefPtr folder = mFolder.lock();
    return folder ? folder->placeError() : 0;
}

FolderItemPtr FolderItem::Parent() const
{
    const QByteArray path = NativePath();
    const qsizetype slash = path.lastIndexOf('/');
    if (path == "/" || slash < 0)
        return nullptr;
    return std::make_shared<FolderItem>(slash == 0 ? QByteArray("/") : path.left(slash));
}

FolderItemPtr FolderItem::TrueChild(const QByteArray &name) const
{
    if (!validChildName(name))
        return nullptr;
    return FolderItemPtr(new FolderItem(asFolder(), name));
}

FolderItemPtr FolderItem::Child(const QByteArray &name) const
{
    FolderItemPtr child = TrueChild(name);
    struct stat st {};
    if (!child || !lstatPath(child->NativePath(), st) || !S_ISLNK(st.st_mode))
        return child;
    // Resolve the whole chain; a dangling symlink stays itself.
    char resolved[PATH_MAX];
    if (!::realpath(child->NativePath().constData(), resolved))
        return child;
    return std::make_shared<FolderItem>(QByteArray(resolved));
}

const FolderItem::Listing &FolderItem::children() const
{
    std::lock_guard lock(mChildrenMutex);
    if (mChildren)
        return *mChildren;
    Listing listing;
    // Taken before reading: a change made while reading makes the listing's
    // companion hints stale at once.
    listing.changeCount = forks::changeCount();
    std::vector<QByteArray> companionNames; // "._x" entries, as "x"
    std::vector<QByteArray> undecided;      // "._x" entries that could not be read
    // A folder listed below another is opened through that one's descriptor
    // and must be the folder the walk saw there: a folder swapped for
    // another meanwhile is not listed.
    // Whatever keeps the folder from being read whole is remembered: a
    // folder that cannot be listed is no empty folder.
    if (const forks::FolderRefPtr parent = mFolder.lock()) {
        struct stat seen {};
        if (!lstatPath(ReadPath(), seen))
            listing.error = errno;
        else if (!(listing.folder = forks::FolderRef::openChild(*parent, Name(), &seen)))
            listing.error = errno;
    } else if (mSwept) {
        listing.folder = mSwept;
    } else if (!(listing.folder = forks::FolderRef::open(NativePath()))) {
        listing.error = errno;
    }
    // The listing reads through its own open file (readdir keeps a place).
    UniqueFd fd(listing.folder ? filebytes::openFileAt(listing.folder->fd(), ".",
                                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : -1);
    DIR *dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
    if (listing.folder && !dir)
        listing.error = errno;
    // Entries are looked at through the folder listed.
    const QByteArray through = listing.folder && forks::procFdAvailable()
                                   ? listing.folder->entryPath(QByteArray())
                                   : joinPath(NativePath(), QByteArray());
    if (dir) {
        fd.release();
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                listing.error = errno;
                break;
            }
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // The writers' temporaries are never the user's files; only a
            // run that may change files clears those left behind. Writers
            // make only files: a folder or link of such a name is the user's.
            if (forks::writetemp::isTemporaryName(name) &&
                mayBeWriteTemporary(dirfd(dir), *entry)) {
                listing.temporaries.push_back(name);
                continue;
            }
            if (name.startsWith("._")) {
                companionNames.push_back(name.mid(2));
                bool companion = false;
                if (forks::isCompanionFile(through + name, companion) != 0) {
                    undecided.push_back(name);
                    continue;
                }
                if (companion)
                    continue;
            }
            listing.children.push_back({name, false});
        }
        ::closedir(dir);
    }
    // A "._name" entry that could not be looked at is taken for the
    // companion of "name" when that is listed too (its fork must never be
    // changed as a file of its own); otherwise it is listed as a file.
    std::sort(listing.children.begin(), listing.children.end(),
              [](const ChildEntry &a, const ChildEntry &b) { return a.name < b.name; });
    for (const QByteArray &name : undecided) {
        const auto stem =
            std::lower_bound(listing.children.begin(), listing.children.end(), name.mid(2),
                             [](const ChildEntry &a, const QByteArray &b) { return a.name < b; });
        if (stem == listing.children.end() || stem->name != name.mid(2))
            listing.children.push_back({name, false});
    }
    std::sort(companionNames.begin(), companionNames.end());
    for (ChildEntry &child : listing.children)
        child.companionListed =
            std::binary_search(companionNames.begin(), companionNames.end(), child.name);
    std::sort(listing.children.begin(), listing.children.end(),
              [](const ChildEntry &a, const ChildEntry &b) { return a.name < b.name; });
    mChildren = std::move(listing);
    return *mChildren;
}

int FolderItem::Count() const
{
    return int(children().children.size());
}

int FolderItem::ListingError() const
{
    return children().error;
}

int FolderItem::ListingPlaceError() const
{
    const forks::FolderRefPtr &folder = children().folder;
    return folder ? folder->placeError() : 0;
}

FolderItemPtr FolderItem::childAt(int index, bool resolve) const
{
    const Listing &listing = children();
    if (index < 1 || size_t(index) > listing.children.size())
        return nullptr;
    const ChildEntry &entry = listing.children[size_t(index) - 1];
    if (resolve)
        return Child(entry.name);
    FolderItemPtr child = TrueChild(entry.name);
    if (child)
        child->setFolder(listing.folder);
    if (child && !entry.companionListed)
        child->mCompanionAbsentSince = listing.changeCount;
    return child;
}

QByteArray FolderItem::ItemName(int index) const
{
    const Listing &listing = children();
    if (index < 1 || size_t(index) > listing.children.size())
        return QByteArray();
    return listing.children[size_t(index) - 1].name;
}

forks::FolderRefPtr FolderItem::ListingFolder() const
{
    return children().folder;
}

FolderItemPtr FolderItem::Item(int index) const
{
    return childAt(index, true);
}

FolderItemPtr FolderItem::TrueItem(int index) const
{
    return childAt(index, false);
}

int64_t FolderItem::Length() const
{
    struct stat st {};
    return lstatPath(ReadPath(), st) && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

bool FolderItem::Exists() const
{
    struct stat st {};
    return lstatPath(ReadPath(), st);
}

bool FolderItem::Directory() const
{
    struct stat st {};
    return lstatPath(ReadPath(), st) && S_ISDIR(st.st_mode);
}

bool FolderItem::Alias() const
{
    const QByteArray path = ReadPath();
    struct stat st {};
    if (!lstatPath(path, st))
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    // The Finder's flags count for regular files only: a folder is walked
    // whatever its companion says.
    QByteArray info;
    return S_ISREG(st.st_mode) && forks::readFinderInfo(path, info) == forks::Status::Ok &&
           (forks::finderInfoFlags(info) & forks::kIsAlias);
}

bool FolderItem::Symlink() const
{
    struct stat st {};
    return lstatPath(ReadPath(), st) && S_ISLNK(st.st_mode);
}

bool FolderItem::Launch(bool /*activate*/) const
{
    // The desktop decides about activation; the URL keeps the path's bytes.
    return QDesktopServices::openUrl(QUrl::fromEncoded(URLPath().toLatin1()));
}

QByteArray FolderItem::NameExtension() const
{
    const QByteArray name = Name();
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot marks a hidden file, not an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return QByteArray();
    return name.mid(dot + 1);
}

bool FolderItem::IsBundle() const
{
    // By its name alone: the has-bundle flag, like every Finder flag,
    // counts for regular files only, so a folder whose companion carries
    // it is walked.
    return Directory() && isPackageExtension(NameExtension());
}
