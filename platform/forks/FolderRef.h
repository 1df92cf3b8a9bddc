#pragma once
// A folder held by its descriptor from the moment it was listed. Changes in
// the folder go through this descriptor, never through the folder's path
// resolved again later: when someone swaps the folder (or any folder above
// it) for a symlink meanwhile, the change still lands in the folder that
// was listed, never in the one the link points to.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace forks {

class FolderRef;
using FolderRefPtr = std::shared_ptr<const FolderRef>;

class FolderRef : public std::enable_shared_from_this<FolderRef> {
public:
    // Opens the folder at `path` (O_DIRECTORY, and O_NOFOLLOW unless
    // `followLink`); when `seen` is given, it must be the folder that lstat
    // saw there. nullptr when it cannot be opened or is another folder now,
    // with errno set: the open's error, ENOTDIR for no folder, kOtherFolder
    // for another folder than `seen`.
    static FolderRefPtr open(const QByteArray &path, const struct stat *seen = nullptr,
                             bool followLink = false);
    // Opens the subfolder `name` of `parent` through the parent's
    // descriptor, never following a symlink. The folder keeps its parent
    // open, and is in place while each folder up to the one opened by its
    // path still holds the next under its name, so its path may be of any
    // length.
    static FolderRefPtr openChild(const FolderRef &parent, const QByteArray &name,
                                  const struct stat *seen);
    // The errno value open() and openChild() set when the name holds
    // another folder than the one `seen`.
    static constexpr int kOtherFolder = ESTALE;

    ~FolderRef();
    FolderRef(const FolderRef &) = delete;
    FolderRef &operator=(const FolderRef &) = delete;

    int fd() const { return mFd.get(); }
    // The folder's identity, as it was when it was opened.
    dev_t device() const { return mDevice; }
    ino_t inode() const { return mInode; }
    // For a folder opened through `above` (directly or through folders
    // opened through it): its names from there down, joined by '/'; "" for
    // `above` itself. nullopt when it was not opened through `above`.
    std::optional<QByteArray> namesBelow(const FolderRef &above) const;
    // Where the folder was when it was opened: for messages and logs only.
    // Made on each call from the names of the folders it was opened
    // through, so a deep walk holds no path per level.
    QByteArray path() const;
    // True while path() still names this folder (through a link at its
    // last name only when it was opened so). Asked through the parents'
    // descriptors for a folder opened by openChild().
    bool inPlace() const { return placeError() == 0; }
    // The same as a reason: 0 in place; kOtherFolder when the folder is no
    // longer there (another file or folder, or nothing, has its name);
    // otherwise the errno value of a look that failed, which tells nothing
    // of the folder's place.
    int placeError() const;
    // Where the folder is now (it may have been moved since it was
    // listed), as the kernel names it; path() when it cannot tell.
    QByteArray pathNow() const;

    // For a path made by entryPath(): the placeError() of the folder held
    // here that it leads into; 0 for any other path.
    static int entryFolderPlaceError(const QByteArray &path);

    // A path to the entry `name` that the kernel resolves through this
    // descriptor ("/proc/self/fd/N/name"), for the writers that take paths.
    QByteArray entryPath(const QByteArray &name) const;
    // The same for another process started by this one (a helper command):
    // through this process's descriptor table.
    QByteArray entryPathForCommands(const QByteArray &name) const;

private:
    FolderRef(UniqueFd fd, QByteArray path, const struct stat &st, bool followLink);
    // Takes `fd` as the folder at `path` when it is a folder and, if `seen`
    // is given, the very folder lstat saw there; nullptr otherwise, with
    // errno set as open() sets it.
    static FolderRefPtr validated(UniqueFd fd, const QByteArray &path, const struct stat *seen,
                                  bool followLink, FolderRefPtr parent = nullptr,
                                  const QByteArray &name = QByteArray());
    // True when `st` describes this folder.
    bool isThis(const struct stat &st) const;
    // True when the kernel's name of the folder (through /proc/self/fd) is
    // the one it was opened under, and the first folder of its chain is in
    // place: one look instead of one per folder above. False when it cannot
    // tell (then each folder is asked).
    bool placeConfirmedByName() const;

    UniqueFd mFd;
    QByteArray mPath; // opened by its path: that path; otherwise empty
    dev_t mDevice;
    ino_t mInode;
    bool mFollowLink;        // the path may lead through a link to the folder
    FolderRefPtr mParent;    // the folder it was opened through, if any
    QByteArray mName;        // its name there
    int mDepth = 0;          // folders above it opened through a descriptor
    QByteArray mEntryPrefix; // "/proc/self/fd/N/", made once
    // For a folder opened by its path: where the kernel placed it when it
    // was opened, "" when it could not tell.
    QByteArray mKernelPath;
};

// True when /proc/self/fd leads to this process's descriptors (a proc file
// system is mounted on /proc): every change, and every read of a listed
// item, goes through it. Remembered from the last check.
bool procFdAvailable();
// Looks again (a run does when it starts) and remembers the answer. When
// false, errno is 0 when no proc file system is mounted there, otherwise
// why it could not be looked at (then nothing is known of it).
bool checkProcFd();

// A walk holds one descriptor per folder level: raises this process's soft
// limit of open files to its hard one (at start-up). False when it could
// not be raised.
bool raiseOpenFileLimit();

} // namespace forks
