#include "bookmarks/Bookmarks.h"

#include "corefoundation/StreamEngine.h"
#include "forks/FileBytes.h"
#include "forks/ForkStore.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace bookmarks {
namespace {

// Replaces the data fork through the file streams' replacement: a hidden
// temporary file in the same folder, flushed and renamed over the file only
// while the path still names the file that was opened (never a symlink or
// anything but a regular file); the file keeps its mode and owner. 0, or
// an errno value; `busy` when another writer kept the folder locked.
int replaceDataFork(const QByteArray &path, const QByteArray &data, bool &busy)
{
    const std::unique_ptr<cfstream::Engine> out = cfstream::fileWriter(path);
    if (const int err = out->open())
        return err;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
    for (int64_t done = 0; done < data.size();) {
        const int64_t n = out->write(bytes + done, data.size() - done);
        if (n <= 0) {
            out->discard();
            return n < 0 ? int(-n) : EIO;
        }
        done += n;
    }
    const int closed = out->close();
    busy = closed == EWOULDBLOCK;
    return closed;
}

// 0, or an errno value as replaceDataFork's; EIO where a companion that
// cannot be read tells no reason of its own.
int setAliasFlag(const QByteArray &path, bool &busy)
{
    QByteArray info;
    switch (forks::readFinderInfo(path, info)) {
    case forks::Status::Ok:
        break;
    case forks::Status::Absent:
        info = QByteArray(forks::kFinderInfoSize, '\0');
        break;
    default: // never overwrite a companion we cannot read
        return EIO;
    }
    if (forks::finderInfoFlags(info) & forks::kIsAlias)
        return 0;
    info[8] = char(uint8_t(info[8]) | (forks::kIsAlias >> 8));
    errno = 0;
    switch (forks::writeFinderInfo(path, info)) {
    case forks::Status::Ok:
        return 0;
    case forks::Status::Busy:
        busy = true;
        return EWOULDBLOCK;
    default:
        return errno ? errno : EIO;
    }
}

} // namespace

QByteArray ReadBookmarkDataFromFile(const QByteArray &path, struct stat *read)
{
    QByteArray data;
    if (!filebytes::readRegularFile(path, kMaxBookmarkSize, data, read) || !data.startsWith("book"))
        return QByteArray();
    return data;
}

bool WriteBookmarkDataToFile(const QByteArray &data, const QByteArray &path, int options,
                             bool *busy, int *error)
{
    bool given = false;
    bool &lockGivenUp = busy ? *busy : given;
    lockGivenUp = false;
    int err = EINVAL;
    if (options == 0 && !data.isEmpty() && data.size() <= kMaxBookmarkSize) {
        struct stat st {};
        QByteArray current;
        if (::lstat(path.constData(), &st) != 0)
            err = errno;
        else if (!S_ISREG(st.st_mode))
            err = EINVAL;
        else if (!filebytes::readRegularFile(path, kMaxBookmarkSize, current) || current != data)
            err = replaceDataFork(path, data, lockGivenUp);
        else
            err = 0;
        if (err == 0)
            err = setAliasFlag(path, lockGivenUp);
    }
    if (error)
        *error = err;
    return err == 0;
}

} // namespace bookmarks
