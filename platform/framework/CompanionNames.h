#pragma once
// How a rename keeps a file and its AppleDouble companion ("._name")
// together at every instant, even when the process is killed half-way, and
// how a later walk clears what such a kill leaves behind.
//
// A rename of "old" (companion "._old") to "new" runs in three steps:
//   1. stage:  "._new" is made to name the same companion: a hard link to
//              "._old", or, where the file system has no hard links (FAT,
//              exFAT), a complete copy written under a temporary name and
//              then moved to "._new" without replacing anything;
//   2. rename: "old" becomes "new" (never replacing an existing "new");
//   3. unlink: the name "._old" is removed.
// A kill before step 2 leaves "old" with its companion "._old", plus a
// duplicate "._new" beside no file; a kill after it leaves "new" with its
// companion "._new", plus a duplicate "._old" beside no file. Either way the
// data file is found with its companion under its own name, and the only
// debris is a duplicate companion name: a rerun that renames again reuses a
// staged "._new", and removeStaleCompanions() removes a duplicate, which
// loses nothing because the same bytes stay attached to the other file.
// (A kill while copying leaves only a temporary ".tarvelo-fork-" file.)
#include "forks/WriteTemporaries.h"

#include <QByteArray>

#include <vector>

namespace companionnames {

// Makes `to` name the companion at `from` (step 1); the caller holds the
// folder's forks::FolderLock. 0 on success, with
// `made` true when this call created `to`; otherwise an errno value: EEXIST
// when `to` already names a different file.
int stage(const QByteArray &from, const QByteArray &to, bool &made);

// True when the two paths name one companion: the same file (hard links),
// or two regular files of one owner with the same bytes.
bool sameCompanion(const QByteArray &a, const QByteArray &b);

// In `folder`, removes every companion "._x" left beside no file "x" by an
// interrupted rename: one that is a hard link of the companion of a file
// that exists, or (no hard links) a byte-identical copy of the companion of
// a file whose name is x plus an extension or x less its extension, with
// the same owner. Any other companion without its file stays, and so does
// another user's file in a sticky folder. Nothing is removed while a writer
// holds the folder's forks::FolderLock (a rename between its steps looks
// like a stopped one). Returns the removed paths.
//
// A stale companion whose removal failed (a mount point, no permission)
// is added to `failed`, when given, with the errno value of the removal.
using FailedRemoval = forks::writetemp::FailedRemoval;
std::vector<QByteArray> removeStaleCompanions(const QByteArray &folder,
                                              std::vector<FailedRemoval> *failed = nullptr);

// The write points (see forks/WritePoints.h) between the steps of a rename.
inline constexpr char kCompanionStaged[] = "rename: companion staged"; // after step 1
inline constexpr char kFileRenamed[] = "rename: file renamed";         // after step 2
// The write point where a folder's sweep of stale companions begins.
inline constexpr char kStaleSweepStarting[] = "stale companions: sweep starting";
// The write point where a companion has been judged stale, before its name
// is looked at again and removed.
inline constexpr char kStaleCompanionJudged[] = "stale companions: one judged stale";

// Makes stage() copy as on a file system without hard links (tests only).
void setHardLinksDisabledForTesting(bool disabled);

} // namespace companionnames
