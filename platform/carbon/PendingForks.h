#pragma once
// Internal to the carbon stand-in: resource forks that have been created but
// not yet written. A created fork lives only in memory until the file opened
// on it is closed; the close writes the companion once, with the final fork.
// So a process killed, or a write refused, between creation and close leaves
// the companion as it was.
#include <QByteArray>

namespace carbon::detail {

// Records a created fork for the path. False when the path already has one
// (created and not yet closed).
bool reservePendingFork(const QByteArray &path);
// Takes the created fork of the path for an open file: true when there was
// one that no open file had taken yet.
bool claimPendingFork(const QByteArray &path);
// Forgets the created fork of the path (its file was closed or discarded).
void releasePendingFork(const QByteArray &path);

} // namespace carbon::detail
