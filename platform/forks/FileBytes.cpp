#include "forks/FileBytes.h"

#include "forks/CarriedBytes.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filebytes {

qsizetype readFull(int fd, char *buffer, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool readRegularFile(const QByteArray &path, qsizetype limit, QByteArray &out, struct stat *read)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        errno = openFailure(errno);
        return false;
    }
    struct stat st {};
    int err = 0;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        err = errno;
    ok = ok && S_ISREG(st.st_mode) && st.st_size <= limit;
    if (ok) {
        out.resize(qsizetype(st.st_size));
        const qsizetype got = readFull(fd, out.data(), out.size());
        ok = got == out.size();
        if (!ok && got < 0)
            err = errno; // else shorter than it was a moment ago: changed, no error
    }
    if (ok)
        forks::noteCarriedFrom(fd);
    if (read)
        *read = st;
    ::close(fd);
    errno = err;
    return ok;
}

namespace {

// Calls writeSome(done) until `length` bytes are written, retrying on
// EINTR; errno says why it failed (EIO for a write that made no progress).
template <class WriteSome> bool writeFully(int64_t length, WriteSome writeSome)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = writeSome(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

qsizetype writeFull(int fd, const char *buffer, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            break;
        }
        done += n;
    }
    return done;
}

bool writeAll(int fd, const QByteArray &data)
{
    return writeFully(data.size(), [&](int64_t done) {
        return ::write(fd, data.constData() + done, size_t(data.size() - done));
    });
}

bool writeAllAt(int fd, int64_t offset, const char *data, int64_t length)
{
    return writeFully(length, [&](int64_t done) {
        return ::pwrite(fd, data + done, size_t(length - done), off_t(offset + done));
    });
}

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Only a name that is not there is free: a look that failed otherwise
    // tells nothing, and rename(2) would replace what is there.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace filebytes
