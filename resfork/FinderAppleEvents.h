#pragma once
// Reveals a file in the file browser and brings it to the front, with the
// Finder's two standard events.
#include "framework/FolderItem.h"

#include <QString>

namespace FinderAppleEvents {

// Nothing happens for a nil file. The front event follows only a reveal
// that was sent successfully. When no file manager takes the reveal, the
// file's folder is opened with the desktop's opener; false when that
// fails too (or for a nil file).
bool RevealItemInFinder(const FolderItemPtr &file, bool bringToFront);
// Sends an event with the file as its direct object; false when the event
// cannot be made or its send fails.
bool sendItemAE(const QString &eventClass, const QString &eventID, const QString &target,
                const FolderItemPtr &file);
void BringFinderToFront();

} // namespace FinderAppleEvents
