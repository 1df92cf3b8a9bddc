#pragma once
// Reveals a file in the file browser and brings it to the front, with the
// Finder's two standard events.
#include "framework/FolderItem.h"

#include <QString>

#include <functional>

class QObject;

namespace FinderAppleEvents {

// Whether the item was shown; runs once from the event loop (or at once when
// the answer is known at once), and not at all once its context is gone.
using Done = std::function<void(bool shown)>;

// Sends the reveal without waiting for its answer. The front event follows
// only a reveal that was taken. When no file manager takes the reveal (its
// answer is an error, or none comes in time), the file's folder is opened
// with the desktop's opener; `done` hears false when that fails too (or for
// a nil file, at once).
void RevealItemInFinder(const FolderItemPtr &file, bool bringToFront, QObject *context, Done done);
// Sends an event with the file as its direct object; `done` hears false when
// the event cannot be made or its send fails.
void sendItemAE(const QString &eventClass, const QString &eventID, const QString &target,
                const FolderItemPtr &file, QObject *context, Done done);
void BringFinderToFront();

} // namespace FinderAppleEvents
