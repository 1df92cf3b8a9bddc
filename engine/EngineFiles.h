#pragma once
// Small file helpers of the engine: paths are bytes, symlinks are never
// read through, whole-file reads are size-capped. Data forks are written
// through a CF write stream, which replaces files safely.
#include <QByteArray>

#include <sys/stat.h>

namespace enginefiles {

// Largest data fork the engine reads whole (property lists, bookmarks).
constexpr qsizetype kMaxWholeFileRead = 16 * 1024 * 1024;

bool isSymlink(const QByteArray &path);

// The data fork of a regular file; false for a symlink, an unreadable file
// or one larger than kMaxWholeFileRead.
bool readDataFork(const QByteArray &path, QByteArray &data, struct stat *read = nullptr);

// True when the regular file's data begins with prefix.
bool startsWith(const QByteArray &path, const QByteArray &prefix);

// True for "._name" beside an existing "name" that this process cannot
// open (no permission, no descriptor left): the companion of that file,
// which folder listings cannot recognise as one, and never a file of its
// own.
bool isUnreadableCompanion(const QByteArray &path);

} // namespace enginefiles
