#pragma once
// The one decision of absence. A look at a name (lstat, fstatat, open)
// that failed found nothing there only when nothing is under the name
// (ENOENT), or when a part of its path is no longer a folder (ENOTDIR: the
// folder it was in vanished); every other failure (no permission, an I/O
// error, no descriptor left) tells nothing of what is there, and nothing
// may be decided on it. Call sites ask here; they never compare errno
// values with ENOENT themselves.
#include <QByteArray>

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace forks {

enum class Lookup {
    Present, // the look succeeded
    Absent,  // nothing is under the name
    Failed,  // the look failed: what is there is not known
};

// The look that ended with errno `err` (0: it succeeded).
inline Lookup lookupOf(int err)
{
    if (err == 0)
        return Lookup::Present;
    return err == ENOENT || err == ENOTDIR ? Lookup::Absent : Lookup::Failed;
}

// True when `err` says that nothing is under the name looked at.
inline bool isAbsence(int err)
{
    return lookupOf(err) == Lookup::Absent;
}

// The same for a look at a companion name ("._name"): a companion whose
// name would be longer than any name may be (ENAMETOOLONG, for the last
// part of `companionPath` alone) cannot exist, so a file whose own name
// just fits has none.
inline Lookup companionLookupOf(int err, const QByteArray &companionPath)
{
    if (err == ENAMETOOLONG) {
        const qsizetype name = companionPath.lastIndexOf('/') + 1;
        if (companionPath.size() - name > NAME_MAX)
            return Lookup::Absent;
    }
    return lookupOf(err);
}

// lstat(2) of `path`, classified; `st` is filled when Present, and errno
// tells why otherwise.
inline Lookup lookAt(const QByteArray &path, struct stat &st)
{
    return ::lstat(path.constData(), &st) == 0 ? Lookup::Present : lookupOf(errno);
}

} // namespace forks
