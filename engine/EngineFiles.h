#pragma once
// Small file helpers of the engine: paths are bytes, symlinks are never
// read or written through, whole-file reads are size-capped.
#include <QByteArray>

namespace enginefiles {

// Largest data fork the engine reads whole (property lists, bookmarks).
constexpr qsizetype kMaxWholeFileRead = 16 * 1024 * 1024;

bool isSymlink(const QByteArray &path);

// The data fork of a regular file; false for a symlink, an unreadable file
// or one larger than kMaxWholeFileRead.
bool readDataFork(const QByteArray &path, QByteArray &data);

// True when the regular file's data begins with prefix.
bool startsWith(const QByteArray &path, const QByteArray &prefix);

// Replaces the contents of an existing regular file in place (its inode,
// permissions and companion stay). On a failed write the file is emptied
// again, so a half-written fork never passes for a complete one. errorText
// receives the reason.
enum class WriteOutcome { Written, NotWritable, WriteFailed };
WriteOutcome replaceDataFork(const QByteArray &path, const QByteArray &data, QByteArray &errorText);

} // namespace enginefiles
