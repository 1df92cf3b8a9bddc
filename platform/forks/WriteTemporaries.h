#pragma once
// The temporary files written beside a file before they are renamed into
// place: a companion rewrite's, and a data file replacement's (the file
// streams). They are not the user's files: folder listings hide them, and
// one left behind by a killed writer is removed when a listing finds it
// stale.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <cstdint>

namespace forks::writetemp {

// Short fixed prefixes, then six letters or digits: "._" + a long name may
// already be at the length limit.
inline constexpr char kCompanionPrefix[] = ".tarvelo-fork-";
inline constexpr char kFileReplacementPrefix[] = ".tarvelo-write-";

// A temporary file counts as stale once it has not been written to for
// this long and no writer holds its folder's lock.
constexpr int64_t kStaleAfterSeconds = 10 * 60;

// Creates a new companion temporary file in `folder`; `path` receives its path.
// Invalid on failure.
UniqueFd create(const QByteArray &folder, QByteArray &path);

// True when a folder entry named `name` is one of these temporaries.
bool isTemporaryName(const QByteArray &name);

// Removes the temporary file `name` of `folder` when it is stale: a regular
// file untouched for kStaleAfterSeconds (a companion temporary also empty or
// starting like a companion), and no companion writer holds the folder's
// lock (so no live companion writer is using it). A live file replacement
// that stays idle that long loses its temporary and fails cleanly at its
// close, leaving the file as it was. Returns true when it was removed.
bool removeIfStale(const QByteArray &folder, const QByteArray &name);

} // namespace forks::writetemp
