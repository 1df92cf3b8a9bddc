#include "forks/FileBytes.h"

#include "forks/CarriedBytes.h"
#include "forks/Lookup.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filebytes {

ssize_t readSome(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeSome(int fd, const void *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::write(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int openFile(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openFileAt(int folder, const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(folder, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// Calls readSome(done) until `size` bytes are read or the file ends,
// retrying on EINTR; the count read, or -1 on an error.
template <class ReadSome> qsizetype readFully(qsizetype size, ReadSome readSome)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = readSome(done);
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

} // namespace

qsizetype readFull(int fd, char *buffer, qsizetype size)
{
    return readFully(
        size, [&](qsizetype done) { return ::read(fd, buffer + done, size_t(size - done)); });
}

qsizetype readFullAt(int fd, int64_t offset, char *buffer, qsizetype size)
{
    return readFully(size, [&](qsizetype done) {
        return ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
    });
}

bool readExactlyAt(int fd, int64_t offset, char *buffer, qsizetype size)
{
    const qsizetype got = readFullAt(fd, offset, buffer, size);
    if (got == size)
        return true;
    if (got >= 0)
        errno = kChangedWhileRead;
    return false;
}

bool readRegularFile(const QByteArray &path, qsizetype limit, QByteArray &out, struct stat *read)
{
    const int fd = openFile(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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
// EINTR; the count written. errno says why it fell short (EIO for a write
// that made no progress).
template <class WriteSome> int64_t writeFully(int64_t length, WriteSome writeSome)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = writeSome(done);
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

} // namespace

qsizetype writeFull(int fd, const char *buffer, qsizetype size)
{
    return qsizetype(writeFully(
        size, [&](int64_t done) { return ::write(fd, buffer + done, size_t(size - done)); }));
}

bool writeAll(int fd, const QByteArray &data)
{
    return writeFull(fd, data.constData(), data.size()) == data.size();
}

bool writeAllAt(int fd, int64_t offset, const char *data, int64_t length)
{
    return writeFully(length, [&](int64_t done) {
               return ::pwrite(fd, data + done, size_t(length - done), off_t(offset + done));
           }) == length;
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
    if (!forks::isAbsence(errno))
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace filebytes
