#pragma once
// POSIX calls on native paths (bytes).
#include <QByteArray>

#include <cstdint>

namespace BSD {

// Bytes in the resource fork of the path itself (a symlink is not
// followed); 0 when there is none, -1 when it cannot be read.
int64_t ResourceForkLength(const QByteArray &nativePath);
// Sets the permission bits (mode & 07777) of the path itself: a symlink is
// never followed, and then refused. 0 on success, -1 on failure.
int64_t chmod(const QByteArray &nativePath, int64_t mode);
// The mode (file type and permission bits) of the path itself, as lstat
// reports it. False when lstat fails; mode is then left as it was.
bool lstat_get_mode(const QByteArray &nativePath, uint16_t &mode);

} // namespace BSD
