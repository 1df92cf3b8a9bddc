#include "engine/EngineFiles.h"

#include "forks/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace enginefiles {

bool isSymlink(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool readDataFork(const QByteArray &path, QByteArray &data)
{
    return filebytes::readRegularFile(path, kMaxWholeFileRead, data);
}

bool startsWith(const QByteArray &path, const QByteArray &prefix)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray head(prefix.size(), '\0');
    ssize_t n;
    do {
        n = ::read(fd, head.data(), size_t(head.size()));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == prefix.size() && head == prefix;
}

WriteOutcome replaceDataFork(const QByteArray &path, const QByteArray &data, QByteArray &errorText)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorText = std::strerror(errno);
        return WriteOutcome::NotWritable;
    }
    int error = 0;
    if (!filebytes::writeAll(fd, data))
        error = errno;
    // Empty again on failure: the next run sees a missing data fork, not a
    // broken one.
    if (error != 0 && ::ftruncate(fd, 0) != 0) {
        // Nothing more can be done than reporting the write failure.
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
        const int again = ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (again >= 0)
            ::close(again);
    }
    if (error != 0) {
        errorText = std::strerror(error);
        return WriteOutcome::WriteFailed;
    }
    return WriteOutcome::Written;
}

} // namespace enginefiles
