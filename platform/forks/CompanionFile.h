#pragma once
// Reading and replacing one companion file on disk. A companion is read
// through its header and entry table, never whole: large entries (a
// resource fork of any size) stay in the file until asked for, and a
// rewrite copies them from the old file piece by piece, keeping holes.
#include "forks/AppleDouble.h"
#include "forks/ForkStore.h"
#include "forks/UniqueFd.h"
#include "forks/WriteTemporaries.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/stat.h>

namespace forks::companionfile {

// Entries up to this size are read with the companion; larger ones other
// than the Finder info are left in the file.
constexpr int64_t kLoadedEntrySize = 64 * 1024;

// One owner holds a file and its companion: a "._name" owned by someone
// else than "name" is not its companion (anyone may put one beside anyone's
// file in a shared folder, or link anyone's file beside their own), and is
// never read for a type, flags or bytes, nor rewritten. The reason reads
// and rewrites give for it.
inline constexpr char kOtherOwnerText[] = "companion has another owner";

// Opens the companion at `companionPath` for reading without following a
// symlink and without blocking on a FIFO. Absent when there is none; on
// IoError errno tells why (see filebytes::openFailure), EPERM with
// kOtherOwnerText for a companion whose data file has another owner.
Status open(const QByteArray &companionPath, UniqueFd &fd, QString *error);

// 0 unless the open companion `fd` (found at `companionPath`) has another
// owner than the data file beside it (EPERM); 0 when there is no data file.
// The errno value of a look at either that failed: who owns them is not
// known.
int ownersMatch(int fd, const QByteArray &companionPath);

// Parses the open companion: header, descriptors, what a real Finder-info
// entry holds of that entry (appledouble::finderInfoHeadLength) and every
// other entry of at most kLoadedEntrySize bytes. Malformed when it is not a
// regular file.
Status read(int fd, appledouble::Companion &companion, QString *error);

// 0 when this process may open the open companion `fd` (found at
// `companionPath`) for writing, as the kernel judges it now (mode, ACL,
// immutable flag, read-only volume); otherwise why not. Rewrites go by it:
// a companion replaced through a temporary file needs no write permission
// of its own, but one the user may not write is never rewritten.
int writableByThisProcess(int fd, const QByteArray &companionPath);

// Reads `length` bytes at `offset` of the open companion.
Status readRange(int fd, int64_t offset, int64_t length, QByteArray &bytes, QString *error);

// What a rewrite found under the companion's name when it read it: a file
// (device, inode, size, change time), or none.
struct Seen {
    bool present = false;
    struct stat st {};
};

// True when `companionPath` still names what `seen` describes: the same
// file, unchanged since, or still nothing. False too when it could not be
// looked at: `lookError`, when given, then has why (an errno value), and 0
// for a companion that changed.
bool stillAsSeen(const QByteArray &companionPath, const Seen &seen, int *lookError = nullptr);

// Writes `layout` to a temporary file in `folder`, copying the pieces that
// stay in the old companion from `sourceFd`, made like `like` (owner,
// group, attributes, mode), and renames it to `companionPath`, but only
// while that name still holds the companion as `seen` (another program may
// change it without taking the folder's lock): otherwise `changedMeanwhile`
// is set and nothing is replaced. The temporary file is removed on
// failure; errno then tells why.
Status replace(const QByteArray &folder, const QByteArray &companionPath,
               const appledouble::Layout &layout, int sourceFd, const writetemp::Likeness &like,
               const Seen &seen, bool &changedMeanwhile);

// Writes a copy of the open companion `sourceFd` (with its mode, owner,
// group, attributes and ACL) to a new file named `companionPath` that
// appears whole or not at all; a file already there is never replaced
// (EEXIST). 0 or an errno value.
int copyAsNew(const QByteArray &folder, const QByteArray &companionPath, int sourceFd);

} // namespace forks::companionfile
