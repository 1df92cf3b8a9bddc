#include "forks/CompanionFile.h"

#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/Lookup.h"
#include "forks/SystemErrors.h"
#include "forks/WritePoints.h"
#include "forks/WriteTemporaries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace forks::companionfile {

namespace {

// Sets the words of a failure, keeping errno as the failed call left it.
void setError(QString *error, const QString &text)
{
    const int err = errno;
    if (error)
        *error = text;
    errno = err;
}

// pread until `length` bytes or the end of the file; false on an error.
bool readAt(int fd, int64_t offset, int64_t length, QByteArray &bytes)
{
    bytes.resize(qsizetype(length));
    const qsizetype done = filebytes::readFullAt(fd, offset, bytes.data(), bytes.size());
    if (done < 0)
        return false;
    bytes.truncate(done);
    return true;
}

// True when `fd` still reaches `end`: a hole up to the end of the file is
// the rest of the range only then. A file that now ends before it shrank
// while it was copied (errno kChangedWhileRead): what is missing was never
// read, and is no hole to copy.
bool stillReaches(int fd, int64_t end)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_size >= end)
        return true;
    errno = filebytes::kChangedWhileRead;
    return false;
}

// Copies `length` bytes at `from` of `source` to `to` of `target`. Only the
// data extents are copied: holes stay holes (the target is sized by the
// caller), so a sparse fork costs no disk.
bool copyRange(int source, int64_t from, int64_t length, int target, int64_t to)
{
    constexpr int64_t kChunk = 1024 * 1024;
    std::vector<char> buffer;
    const int64_t end = from + length;
    int64_t at = from;
    while (at < end) {
        int64_t dataAt = ::lseek(source, off_t(at), SEEK_DATA);
        int64_t holeAt = end;
        if (dataAt < 0) {
            if (errno == ENXIO) // nothing but a hole up to the end of the file
                return stillReaches(source, end);
            dataAt = at; // no hole support: copy everything
        } else {
            const off_t hole = ::lseek(source, off_t(dataAt), SEEK_HOLE);
            if (hole >= 0)
                holeAt = std::min<int64_t>(hole, end);
        }
        if (dataAt >= end)
            return true;
        buffer.resize(size_t(std::min(kChunk, holeAt - dataAt)));
        while (dataAt < holeAt) {
            const int64_t want = std::min<int64_t>(int64_t(buffer.size()), holeAt - dataAt);
            // The old companion ending early shrank while read.
            if (!filebytes::readExactlyAt(source, dataAt, buffer.data(), qsizetype(want)) ||
                !filebytes::writeAllAt(target, to + (dataAt - from), buffer.data(), want))
                return false;
            dataAt += want;
            reachWritePoint(kCompanionRangeCopied);
        }
        at = holeAt;
    }
    return true;
}

} // namespace

Status open(const QByteArray &companionPath, UniqueFd &fd, QString *error)
{
    const auto failed = [&](int err) {
        setError(error, err == ELOOP ? QStringLiteral("companion is a symbolic link")
                                     : errnoText("cannot open companion", err));
        fd.reset();
        errno = err;
        return Status::IoError;
    };
    // Looked at before it is opened, and opened through that look: only a
    // regular file is ever opened for reading, so a FIFO or a device put at
    // the name is never opened, whoever swaps it in.
    const UniqueFd place(
        filebytes::openFile(companionPath.constData(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
    if (!place.valid()) {
        const int err = filebytes::openFailure(errno);
        if (companionLookupOf(err, companionPath) == Lookup::Absent)
            return Status::Absent;
        return failed(err);
    }
    struct stat seen {};
    if (::fstat(place.get(), &seen) != 0)
        return failed(errno);
    if (S_ISLNK(seen.st_mode))
        return failed(ELOOP);
    if (!S_ISREG(seen.st_mode)) {
        setError(error, QStringLiteral("companion is not a regular file"));
        errno = EINVAL;
        return Status::IoError;
    }
    fd.reset(filebytes::openFile(descriptorPath(place.get()).constData(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid() && errno == ENOENT) {
        // Without /proc: opened by its name again, and only kept when that
        // is the very file looked at.
        fd.reset(filebytes::openFile(companionPath.constData(),
                                     O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat opened {};
        if (fd.valid() && (::fstat(fd.get(), &opened) != 0 || !sameFile(opened, seen))) {
            // Replaced between the look and the open: another program is
            // writing it, as with a companion that changes while read.
            fd.reset();
            setError(error, QStringLiteral("companion changed while read"));
            errno = EWOULDBLOCK;
            return Status::IoError;
        }
    }
    if (!fd.valid())
        return failed(filebytes::openFailure(errno));
    if (const int err = ownersMatch(fd.get(), companionPath)) {
        if (err != EPERM)
            return failed(err);
        fd.reset();
        setError(error, QLatin1String(kOtherOwnerText));
        errno = EPERM;
        return Status::IoError;
    }
    return Status::Ok;
}

int ownersMatch(int fd, const QByteArray &companionPath)
{
    const qsizetype name = companionPath.lastIndexOf('/') + 1;
    if (!companionPath.mid(name).startsWith("._"))
        return 0;
    const QByteArray dataFile = companionPath.left(name) + companionPath.mid(name + 2);
    struct stat companion {
    }, file{};
    // A companion beside no file (a leftover of a stopped rename) belongs to
    // no one else's file.
    switch (lookAt(dataFile, file)) {
    case Lookup::Absent:
        return 0;
    case Lookup::Failed:
        return errno;
    case Lookup::Present:
        break;
    }
    if (::fstat(fd, &companion) != 0)
        return errno;
    return companion.st_uid == file.st_uid ? 0 : EPERM;
}

int writableByThisProcess(int fd, const QByteArray &companionPath)
{
    // Opened anew through the descriptor, so the very file read is judged.
    const QByteArray self = descriptorPath(fd);
    const UniqueFd writer(
        filebytes::openFile(self.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (writer.valid())
        return 0;
    if (errno != ENOENT)
        return filebytes::openFailure(errno);
    // No /proc: the name, as the kernel judges it for this process.
    return ::faccessat(AT_FDCWD, companionPath.constData(), W_OK,
                       AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errno;
}

Status readRange(int fd, int64_t offset, int64_t length, QByteArray &bytes, QString *error)
{
    bytes.resize(qsizetype(length));
    if (filebytes::readExactlyAt(fd, offset, bytes.data(), bytes.size()))
        return Status::Ok;
    // The entry table was checked against the file's size: a file that now
    // ends first is being rewritten.
    const int err = errno;
    bytes.clear();
    setError(error, err == filebytes::kChangedWhileRead
                        ? QStringLiteral("companion changed while read")
                        : errnoText("cannot read companion", err));
    errno = err;
    return Status::IoError;
}

Status read(int fd, appledouble::Companion &companion, QString *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setError(error, errnoText("cannot inspect companion", errno));
        return Status::IoError;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("companion is not a regular file"));
        return Status::Malformed;
    }
    const int64_t size = st.st_size;
    // One read covers a whole ordinary companion, and always the header and
    // entry table of any companion that is not refused.
    static_assert(kLoadedEntrySize >= appledouble::kHeaderSize +
                                          appledouble::kMaxEntries * appledouble::kDescriptorSize);
    QByteArray head;
    const int64_t headSize = std::min<int64_t>(size, kLoadedEntrySize);
    if (!readAt(fd, 0, headSize, head)) {
        setError(error, errnoText("cannot read companion", errno));
        return Status::IoError;
    }
    // Shorter than its size a moment ago: another program is writing it
    // (truncated, then filled). Nothing is decided on it now.
    if (head.size() < headSize) {
        setError(error, QStringLiteral("companion changed while read"));
        errno = EWOULDBLOCK;
        return Status::IoError;
    }
    std::optional<appledouble::Companion> parsed = appledouble::parseHead(head, size, error);
    if (!parsed)
        return Status::Malformed;
    for (const appledouble::Entry &entry : parsed->entries()) {
        if (entry.isLoaded())
            continue;
        const bool finderInfo = entry.id == kEntryFinderInfo;
        if (!finderInfo && entry.lengthInFile > kLoadedEntrySize)
            continue;
        QByteArray bytes;
        const int64_t wanted =
            finderInfo ? std::min(entry.lengthInFile, appledouble::kMaxFinderInfoHeadSize)
                       : entry.lengthInFile;
        const Status status = readRange(fd, entry.originalOffset, wanted, bytes, error);
        if (status != Status::Ok)
            return status;
        if (finderInfo) {
            // Only what a real Finder-info entry holds; the rest is carried
            // by range when the companion is rewritten.
            bytes.truncate(qsizetype(appledouble::finderInfoHeadLength(bytes, entry.originalOffset,
                                                                       entry.lengthInFile)));
            parsed->loadStart(entry.id, bytes);
        } else {
            parsed->set(entry.id, bytes);
        }
    }
    companion = std::move(*parsed);
    return Status::Ok;
}

namespace {

// Writes `layout` to a new temporary file in `folder`, made like `like`,
// and flushes it to disk. 0 or an errno value; nothing is left behind on
// failure (the temporary goes with `temp`).
int writeTemporary(const QByteArray &folder, const appledouble::Layout &layout, int sourceFd,
                   const writetemp::Likeness &like, writetemp::Temporary &temp)
{
    if (const int err = temp.create(folder, writetemp::kCompanionPrefix, like))
        return err;
    int64_t at = 0;
    for (const appledouble::Piece &piece : layout.pieces) {
        bool written;
        if (piece.copyFrom >= 0) {
            written = sourceFd >= 0 &&
                      copyRange(sourceFd, piece.copyFrom, piece.copyLength, temp.fd(), at);
            at += piece.copyLength;
        } else {
            written =
                filebytes::writeAllAt(temp.fd(), at, piece.bytes.constData(), piece.bytes.size());
            at += piece.bytes.size();
        }
        if (!written)
            return errno ? errno : EIO;
    }
    // A copied fork may end in a hole, which leaves the written end short:
    // only then is the file sized (FAT through FUSE refuses to truncate a
    // file to the size it has, or to grow it).
    struct stat st {};
    if (::fstat(temp.fd(), &st) != 0)
        return errno;
    if (st.st_size < layout.size && ::ftruncate(temp.fd(), off_t(layout.size)) != 0)
        return errno;
    if (const int err = temp.flush())
        return err;
    reachWritePoint(kCompanionTemporaryWritten);
    return 0;
}

} // namespace

bool stillAsSeen(const QByteArray &companionPath, const Seen &seen, int *lookError)
{
    if (lookError)
        *lookError = 0;
    struct stat now {};
    if (::lstat(companionPath.constData(), &now) != 0) {
        if (!isAbsence(errno)) {
            if (lookError)
                *lookError = errno;
            return false;
        }
        return !seen.present;
    }
    const struct stat &then = seen.st;
    return seen.present && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

Status replace(const QByteArray &folder, const QByteArray &companionPath,
               const appledouble::Layout &layout, int sourceFd, const writetemp::Likeness &like,
               const Seen &seen, bool &changedMeanwhile)
{
    changedMeanwhile = false;
    writetemp::Temporary temp;
    int err = writeTemporary(folder, layout, sourceFd, like, temp);
    int lookError = 0;
    if (err == 0 && !stillAsSeen(companionPath, seen, &lookError)) {
        // A look that failed says nothing of a change: the change fails
        // with why.
        changedMeanwhile = lookError == 0;
        err = lookError ? lookError : EAGAIN;
    }
    if (err == 0)
        err = temp.commit(companionPath, false);
    if (err == 0)
        return Status::Ok;
    // The temporary goes first: its removal may set errno.
    temp.discard();
    errno = err;
    return Status::IoError;
}

int copyAsNew(const QByteArray &folder, const QByteArray &companionPath, int sourceFd)
{
    struct stat st {};
    if (::fstat(sourceFd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    appledouble::Layout whole;
    whole.pieces.push_back({QByteArray(), 0, int64_t(st.st_size)});
    whole.size = st.st_size;
    writetemp::Likeness like;
    like.replaced = sourceFd; // the copy keeps what the companion had
    like.mode = st.st_mode & 0777;
    writetemp::Temporary temp;
    if (const int err = writeTemporary(folder, whole, sourceFd, like, temp))
        return err;
    return temp.commit(companionPath, true);
}

} // namespace forks::companionfile
