#include "engine/EngineFiles.h"

#include "forks/FileBytes.h"

#include <cerrno>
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
    // Without blocking, and only from a regular file: opening a FIFO for
    // reading would wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QByteArray head(prefix.size(), '\0');
    ssize_t n;
    do {
        n = ::read(fd, head.data(), size_t(head.size()));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == prefix.size() && head == prefix;
}

bool isUnreadableCompanion(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    if (slash < 0 || !name.startsWith("._") || name.size() <= 2)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::lstat((path.left(slash + 1) + name.mid(2)).constData(), &st) != 0)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

} // namespace enginefiles
