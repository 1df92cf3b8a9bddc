#pragma once
// The temporary files written beside a file before they are renamed into
// place: a companion rewrite's, and a data file replacement's (the file
// streams). Both are made by one routine, so that a replacement keeps what
// the file it replaces had (owner or at least group, mode, extended
// attributes, access ACL) on every volume, and so that the writer holds the
// temporary locked for as long as it lives: a temporary that nobody holds
// was left by a writer that is gone, and the next run that may change
// files removes it.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace forks {
class FolderRef;
}

namespace forks::writetemp {

// Short fixed prefixes, then six letters or digits: "._" + a long name may
// already be at the length limit.
inline constexpr char kCompanionPrefix[] = ".tarvelo-fork-";
inline constexpr char kFileReplacementPrefix[] = ".tarvelo-write-";

// What a new temporary file is to become.
struct Likeness {
    // The file it replaces, open, or -1: its owner (or at least its group),
    // extended attributes and access ACL go to the temporary.
    int replaced = -1;
    // Where no file is replaced: a file, open (O_PATH will do), whose owner
    // and group and access ACL the new one takes (a new companion takes its
    // data file's).
    int ownerFrom = -1;
    // Either way the temporary ends with exactly that file's access ACL, or
    // none: never one the folder's default ACL gave it.
    // The permission bits it ends with. The file never has wider ones on
    // the way: it is made with the owner's bits of them only, and widened
    // to them once owner and group are settled. On a volume that keeps no
    // modes it keeps what the volume gives.
    mode_t mode = 0600;
    // `mode` is a wish that the umask narrows, as for any new file.
    bool narrowedByUmask = false;
};

// A temporary file in a folder, locked (flock) by this writer from before
// its name can be taken for a leftover until it is renamed or removed.
class Temporary {
public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary() { discard(); }

    // Makes a new temporary named `prefix` + six characters in `folder`.
    // 0, or an errno value (nothing is left behind then). None is made in
    // a folder whose entries cannot be removed or renamed away (chattr +a):
    // EPERM, as the rename into place would fail.
    int create(const QByteArray &folder, const char *prefix, const Likeness &like);

    int fd() const { return mFd.get(); }
    const QByteArray &path() const { return mPath; }
    bool exists() const { return !mPath.isEmpty(); }

    // Flushes the written file to disk and closes it for writing; it stays
    // locked. 0, or an errno value.
    int flush();
    // Renames the flushed file to `target`: over it, or (noReplace) never
    // replacing a file there (EEXIST). 0, or an errno value; the temporary
    // stays on failure until discard().
    int commit(const QByteArray &target, bool noReplace);
    // Removes the temporary file, if it still exists, and lets go of it;
    // errno stays as it was (a cleanup after a failure keeps its reason).
    void discard();

private:
    int settle(const Likeness &like);

    UniqueFd mFd;   // for writing, until flush()
    UniqueFd mLock; // the same open file, holding the lock to the end
    QByteArray mPath;
};

// False for another user's file in a sticky folder (/tmp, a shared drop
// folder): such a file belongs to its owner alone and nothing this program
// clears away (leftover temporaries, stale companions) removes it, unless
// the run acts there as each file's owner (see ActAsOwner), when it is
// removed as its owner. "Another user" is the one this thread acts as.
// `folderFd` is the open folder, `folder` and `entry` are stat results.
bool mayRemoveFrom(int folderFd, const struct stat &folder, const struct stat &entry);

// True when a folder entry named `name` is one of these temporaries.
bool isTemporaryName(const QByteArray &name);

// Of the entries `names` of `folder`, removes each temporary file that no
// writer holds any more (its writer was killed or crashed), through the
// folder's descriptor; a live writer's is never touched, nor one whose lock
// cannot be tested, nor a file under a temporary's name that does not hold
// what this program writes there (a companion, a property list, bookmark
// data), nor another user's file in a sticky folder. Returns the paths
// removed (below folder.path()).
//
// A leftover that could not be looked at or removed (a mount point, no
// permission, a read-only volume, an I/O error) is added to `failed`, when
// given, with the errno value of the call that failed; one gone or
// replaced meanwhile is not.
struct FailedRemoval {
    QByteArray path;
    int error = 0;
};
std::vector<QByteArray> removeLeftovers(const FolderRef &folder,
                                        const std::vector<QByteArray> &names,
                                        std::vector<FailedRemoval> *failed = nullptr);
// The same for the folder at the path `folder`.
std::vector<QByteArray> removeLeftovers(const QByteArray &folder,
                                        const std::vector<QByteArray> &names,
                                        std::vector<FailedRemoval> *failed = nullptr);

} // namespace forks::writetemp
