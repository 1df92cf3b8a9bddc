#pragma once
// Bookmark data of alias files. An alias file of the current system keeps
// its bookmark in the data fork ("book" ... "mark") and carries the is-alias
// Finder flag. Paths are bytes; symlinks are never read or written through.
#include <QByteArray>

#include <sys/stat.h>

namespace bookmarks {

// Bookmark data larger than this is not bookmark data.
constexpr qsizetype kMaxBookmarkSize = 16 * 1024 * 1024;

// The file's data fork when it begins with "book"; empty otherwise (also
// for a symlink, a missing file or an oversized one). `read`, when given,
// receives the status of the file read.
QByteArray ReadBookmarkDataFromFile(const QByteArray &path, struct stat *read = nullptr);

// Makes the file an alias file holding data: the data fork is replaced
// (atomically, keeping its permission bits) only when it differs, and the
// is-alias Finder flag is set, creating zeroed Finder info when there is
// none. False when nothing or not everything could be written; options are
// accepted for the caller's form and must be 0. `busy` (when given) is set
// when a write was given up because another writer kept the folder locked;
// `error` (when given) gets why it failed, as an errno value, or 0.
bool WriteBookmarkDataToFile(const QByteArray &data, const QByteArray &path, int options,
                             bool *busy = nullptr, int *error = nullptr);

} // namespace bookmarks
