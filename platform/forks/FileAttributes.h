#pragma once
// Extended attributes of an open file, read whole. A descriptor opened with
// O_PATH answers the xattr calls with EBADF: those are asked through the
// descriptor's /proc path instead, which names the very file.
#include <QByteArray>

#include <sys/types.h>

namespace forks {

// The value of the attribute `name` of `fd` in `value`, read with the
// size-then-fill protocol of the xattr calls and asked again when it grew
// in between. Its length, or -1 with errno.
ssize_t readAttribute(int fd, const char *name, QByteArray &value);

// The names of `fd`'s attributes, each ending in a NUL, the same way.
ssize_t readAttributeNames(int fd, QByteArray &names);

} // namespace forks
