#pragma once
// Resource forks and Finder info of files, kept in AppleDouble companions:
// the fork and Finder info of "dir/name" live in "dir/._name".
//
// Every function takes the data file's path as bytes. Rewrites keep every
// entry and byte of the companion that they do not own, replace the
// companion atomically (temporary file + rename) under a lock that other
// processes of the store respect too (FolderLock.h), and read the companion
// afresh under that lock; a companion that a program which takes no lock
// changed after that read is read again and the change made anew on it (or,
// should it keep changing, left as that program made it: IoError). A
// companion keeps its own mode, owner, group and
// ACL, and one this process may not write is never rewritten; a new one
// takes its data file's mode, owner, group and ACL.
// A companion is read through its header and entry table: a resource fork
// of any length is measured without being read, and rewriting the other
// entries copies it without holding it in memory.
#include "forks/AppleDouble.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>

namespace forks {

enum class Status {
    Ok,        // read or written
    Absent,    // no companion, or the companion has no such entry
    Malformed, // the companion exists but is not a valid AppleDouble file
    IoError,   // the companion could not be read or written
    Busy,      // another writer kept the folder's lock (or the wait was
               // stopped): nothing was written
};

constexpr int kFinderInfoSize = 32;
// The errno value of a change refused because the companion it makes would
// be one the reader refuses (a 33rd entry, an offset past the format's 32
// bits): nothing is written. Linux gives EXFULL no other use on files.
constexpr int kCompanionFull = EXFULL;
// A resource fork longer than this is never loaded into memory (its map
// cannot be read); it is still measured and kept.
constexpr int64_t kMaxLoadedForkSize = 64 * 1024 * 1024;
constexpr uint32_t kEntryResourceFork = 2;
constexpr uint32_t kEntryFinderInfo = 9;

// Finder flags (bytes 8-9 of the Finder info, big-endian).
constexpr uint16_t kIsAlias = 0x8000;
constexpr uint16_t kIsInvisible = 0x4000;
constexpr uint16_t kHasBundle = 0x2000;

// "dir/._name" for "dir/name".
QByteArray companionPath(const QByteArray &path);

// The whole companion of `path`, parsed. Absent when there is none; on
// Malformed or IoError, `error` (when given) says what was wrong. A
// companion that is a symlink or not a regular file is never followed.
Status readCompanion(const QByteArray &path, appledouble::Companion &companion,
                     QString *error = nullptr);
// Places a copy of the companion file `from` under the companion name `to`
// (both "._name" paths in one folder): the copy appears whole or not at all
// and never replaces a file already at `to`. The caller holds the folder's
// FolderLock. 0, or an errno value (EEXIST when `to` exists).
int copyCompanionFile(const QByteArray &from, const QByteArray &to);

// Whether the file at `companion` (a "._name" path) is an AppleDouble file:
// a regular file starting with the magic number. 0 with `is` set (false
// when nothing is there, or a link, another kind of file or other bytes),
// or the errno value of a file there that could not be looked at or read:
// it may be a companion, and nothing can be decided on it. A file that
// reads shorter than its size is being written: EWOULDBLOCK.
int isCompanionFile(const QByteArray &companion, bool &is);

// The 32 Finder-info bytes. Absent when there is no entry 9.
Status readFinderInfo(const QByteArray &path, QByteArray &info);
// Writes the 32 bytes (info must be 32 bytes), creating the companion when
// there is none; bytes after the first 32 of an existing entry are kept.
Status writeFinderInfo(const QByteArray &path, const QByteArray &info);
// The same when the file has no Finder info (no entry 9, or 32 zero bytes),
// decided under the companion writers' lock on the companion as it is on
// the disk then. When it has, nothing is written and `present` is set.
Status writeFinderInfoIfAbsent(const QByteArray &path, const QByteArray &info, bool &present);
// True when entry 9 exists and its 32 bytes are not all zero.
bool hasFinderInfo(const QByteArray &path);

// The resource fork's bytes. Absent when there is no entry 2, or when the
// entry is the 286-byte blank fork macOS writes; IoError for a fork longer
// than kMaxLoadedForkSize. `error` (when given) says what was wrong.
Status readResourceFork(const QByteArray &path, QByteArray &fork, QString *error);
Status readResourceFork(const QByteArray &path, QByteArray &fork);

// Bytes 16-255 of a resource fork are reserved for the system and
// applications; the Resource Manager writes zeros there.
enum class ReservedArea {
    KeepOld, // a new fork whose reserved area is all zero takes the old fork's
    AsGiven, // the fork is written exactly as given
};
// Replaces the resource fork entry (creating the companion when needed).
// A fork longer than kMaxLoadedForkSize, which could not be read back, is
// refused (IoError, errno EFBIG) and nothing is written; so by
// createResourceFork.
Status writeResourceFork(const QByteArray &path, const QByteArray &fork,
                         ReservedArea reserved = ReservedArea::KeepOld);
// Writes `fork` as the resource fork of a file that has none (no entry, an
// empty one or the blank fork), checked under the companion writers' lock
// on the companion as it is on the disk then. When the file has a fork,
// nothing is written and `existed` is set.
Status createResourceFork(const QByteArray &path, const QByteArray &fork, bool &existed);
// Bytes in the resource fork; 0 when there is none (blank fork included),
// -1 when the companion is unreadable or malformed.
int64_t resourceForkLength(const QByteArray &path);

// The 286-byte fork macOS writes into companions of files without one.
bool isBlankFork(const QByteArray &fork);

// Big-endian helpers for Finder info fields.
uint32_t finderInfoType(const QByteArray &info);
uint32_t finderInfoCreator(const QByteArray &info);
uint16_t finderInfoFlags(const QByteArray &info);

} // namespace forks
