#include "bookmarks/Bookmarks.h"

#include "forks/FileBytes.h"
#include "forks/ForkStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bookmarks {
namespace {

// Replaces the data fork through a temporary file in the same folder.
bool replaceDataFork(const QByteArray &path, const QByteArray &data, mode_t mode)
{
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray tmpl = path.left(slash + 1) + ".tarvelo-bookmark-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    const bool ok =
        filebytes::writeAll(fd, data) && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmpl.constData(), path.constData()) != 0) {
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

bool setAliasFlag(const QByteArray &path)
{
    QByteArray info;
    switch (forks::readFinderInfo(path, info)) {
    case forks::Status::Ok:
        break;
    case forks::Status::Absent:
        info = QByteArray(forks::kFinderInfoSize, '\0');
        break;
    default: // never overwrite a companion we cannot read
        return false;
    }
    if (forks::finderInfoFlags(info) & forks::kIsAlias)
        return true;
    info[8] = char(uint8_t(info[8]) | (forks::kIsAlias >> 8));
    return forks::writeFinderInfo(path, info) == forks::Status::Ok;
}

} // namespace

QByteArray ReadBookmarkDataFromFile(const QByteArray &path)
{
    QByteArray data;
    if (!filebytes::readRegularFile(path, kMaxBookmarkSize, data) || !data.startsWith("book"))
        return QByteArray();
    return data;
}

bool WriteBookmarkDataToFile(const QByteArray &data, const QByteArray &path, int options)
{
    if (options != 0 || data.isEmpty() || data.size() > kMaxBookmarkSize)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray current;
    if (!filebytes::readRegularFile(path, kMaxBookmarkSize, current) || current != data) {
        if (!replaceDataFork(path, data, st.st_mode))
            return false;
    }
    return setAliasFlag(path);
}

} // namespace bookmarks
