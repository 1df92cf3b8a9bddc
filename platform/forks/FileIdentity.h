#pragma once
// Which file a name or a descriptor stands for: a file is the same while
// its device and inode are, and an open descriptor is reached by path
// through this process's descriptor table.
#include <QByteArray>

#include <sys/stat.h>

namespace forks {

inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// lstat(2) of `path`; an entry path "/proc/self/fd/N/name" (a name with no
// "/") is looked at with fstatat on the descriptor N instead, which costs
// the kernel no walk through /proc, and reaches the same file.
int lstatEntry(const QByteArray &path, struct stat &st);

// True when `path` (a link there not followed) names the file seen as `seen`.
inline bool namesFile(const QByteArray &path, const struct stat &seen)
{
    struct stat now {};
    return lstatEntry(path, now) == 0 && sameFile(now, seen);
}

// "/proc/self/fd/N": a path the kernel resolves to the open file `fd` itself,
// for the calls that take paths only.
inline QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace forks
