#pragma once
// The temporary files a companion rewrite writes beside the companion
// before renaming it into place. They are not the user's files: folder
// listings hide them, and one left behind by a killed writer is removed
// when a listing finds it stale.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <cstdint>

namespace forks::writetemp {

// A temporary file counts as stale once it has not been written to for
// this long and no writer holds its folder's lock.
constexpr int64_t kStaleAfterSeconds = 10 * 60;

// Creates a new temporary file in `folder`; `path` receives its path.
// Invalid on failure.
UniqueFd create(const QByteArray &folder, QByteArray &path);

// True when a folder entry named `name` is a companion-write temporary.
bool isTemporaryName(const QByteArray &name);

// Removes the temporary file `name` of `folder` when it is stale: a regular
// file, empty or starting like a companion, untouched for
// kStaleAfterSeconds, and no writer holds the folder's lock (so no live
// writer is using it). Returns true when it was removed.
bool removeIfStale(const QByteArray &folder, const QByteArray &name);

} // namespace forks::writetemp
