/*
 * Reads an open file's extended attribute values and name lists whole. Both readers hand
 * sizeThenFill a lambda that makes the descriptor call and, on EBADF, repeats it by the
 * descriptor's /proc path. sizeThenFill asks for the size first, then fills the buffer.
 */
#include "forks/FileAttributes.h"

#include "forks/FileIdentity.h"

#include <cerrno>
#include <sys/xattr.h>

namespace forks {

namespace {

// Calls `call(buffer, size)` first for the size, then to fill a buffer of
// that size; a value that grew meanwhile is asked for again.
template <class Call> ssize_t sizeThenFill(QByteArray &buffer, Call call)
{
    // At most four rounds; a value still growing after that ends with ERANGE.
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.clear();
        const ssize_t size = call(nullptr, 0);
        // Zero is an empty value or list, returned with an empty buffer; -1 keeps the call's
        // errno.
        if (size <= 0)
            return size;
        buffer.resize(size);
        const ssize_t got = call(buffer.data(), size_t(size));
        if (got >= 0) {
            buffer.truncate(got);
            return got;
        }
        // ERANGE here means the value outgrew the size just asked for, so the size is asked again.
        if (errno != ERANGE)
            return -1;
    }
    buffer.clear();
    errno = ERANGE;
    return -1;
}

} // namespace

ssize_t readAttribute(int fd, const char *name, QByteArray &value)
{
    return sizeThenFill(value, [&](char *buffer, size_t size) {
        const ssize_t n = ::fgetxattr(fd, name, buffer, size);
        return n < 0 && errno == EBADF
                   ? ::getxattr(descriptorPath(fd).constData(), name, buffer, size)
                   : n;
    });
}

ssize_t readAttributeNames(int fd, QByteArray &names)
{
    return sizeThenFill(names, [&](char *buffer, size_t size) {
        const ssize_t n = ::flistxattr(fd, buffer, size);
        return n < 0 && errno == EBADF ? ::listxattr(descriptorPath(fd).constData(), buffer, size)
                                       : n;
    });
}

} // namespace forks
