#include "bookmarks/Bookmarks.h"

#include "forks/ExaminationCache.h"
#include "forks/ForkStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bookmarks {
namespace {

// Reads a regular file (never through a symlink), up to limit bytes.
bool readRegularFile(const QByteArray &path, qsizetype limit, QByteArray &out)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
    if (ok) {
        out.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (ok && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = false;
            else
                done += n;
        }
    }
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Replaces the data fork through a temporary file in the same folder.
bool replaceDataFork(const QByteArray &path, const QByteArray &data, mode_t mode)
{
    const forks::FileChangeNote changed;
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray tmpl = path.left(slash + 1) + ".tarvelo-bookmark-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data) && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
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
    if (!readRegularFile(path, kMaxBookmarkSize, data) || !data.startsWith("book"))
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
    if (!readRegularFile(path, kMaxBookmarkSize, current) || current != data) {
        if (!replaceDataFork(path, data, st.st_mode))
            return false;
    }
    return setAliasFlag(path);
}

} // namespace bookmarks
