#pragma once
// Whole-file reads and complete writes on descriptors, shared by the code
// that reads and rewrites users' files: never through a symlink, never more
// than a given size, retried on EINTR.
#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace filebytes {

// The errno value of a failed non-blocking open of a user's file. Such an
// open fails with EWOULDBLOCK only while another program holds a lease on
// the file (fcntl F_SETLEASE: a file server, a sync client). It is never
// waited for: the open has asked the holder to let go, the change fails
// now and a rerun makes it. Told as ETXTBSY, a file in use, so that it is
// never taken for the EWOULDBLOCK of a folder whose lock another writer
// keeps.
inline int openFailure(int err)
{
    return err == EWOULDBLOCK ? ETXTBSY : err;
}

// Reads the regular file at path (a symlink or anything else is refused) when
// it holds at most limit bytes. `read`, when given, receives the file's
// status as read. On failure errno tells why; 0 for a file refused by its
// kind or size, or one that changed while it was read.
bool readRegularFile(const QByteArray &path, qsizetype limit, QByteArray &out,
                     struct stat *read = nullptr);

// The errno value of a read that met the end of a file before the count
// its size or its table promised: the file shrank while it was read, so
// another program is rewriting it (truncated, then filled). Nothing is
// decided on what was read; the folder is told busy, and a rerun reads it
// again.
inline constexpr int kChangedWhileRead = EWOULDBLOCK;

// One read(2) or write(2), made again when a signal interrupts it: for
// pipes and streams, where a count short of the size asked is how bytes
// come. The count, or -1 with errno.
ssize_t readSome(int fd, void *buffer, size_t size);
ssize_t writeSome(int fd, const void *buffer, size_t size);

// open(2) and openat(2), made again when a signal interrupts them.
int openFile(const char *path, int flags, mode_t mode = 0);
int openFileAt(int folder, const char *path, int flags, mode_t mode = 0);

// Reads from fd until `size` bytes are in buffer or the file ends; the
// count read, or -1 on an error.
qsizetype readFull(int fd, char *buffer, qsizetype size);
// The same with pread(2) from `offset`.
qsizetype readFullAt(int fd, int64_t offset, char *buffer, qsizetype size);
// Reads exactly `size` bytes at `offset`. False with errno on an error, or
// with kChangedWhileRead when the file ends first.
bool readExactlyAt(int fd, int64_t offset, char *buffer, qsizetype size);

// Writes from buffer to fd until `size` bytes are written or a write
// fails or makes no progress; the count written. errno tells why it fell
// short (EIO for a write that made no progress).
qsizetype writeFull(int fd, const char *buffer, qsizetype size);

// Writes all of data to fd. On failure errno tells why (EIO for a write that
// made no progress).
bool writeAll(int fd, const QByteArray &data);
// Writes `length` bytes of `data` to fd at `offset` (pwrite), the same way.
bool writeAllAt(int fd, int64_t offset, const char *data, int64_t length);

// rename(2) that never replaces an existing `to` (errno EEXIST). File
// systems without RENAME_NOREPLACE get a check before the rename instead: a
// small race, the best they allow.
bool renameNoReplace(const QByteArray &from, const QByteArray &to);

} // namespace filebytes
