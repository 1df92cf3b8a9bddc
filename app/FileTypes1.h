#pragma once
// The set of file types that windows accept in drops: the single type
// "special/any", which admits every file and folder.
#include "framework/FolderItem.h"

#include <QString>

#include <vector>

class QDropEvent;
class QMimeData;

struct FileType {
    QString Name;
    QString Extensions;
    QString MacType;
    QString MacCreator;
    QString MimeType;
    bool Imported = false;
    QString ConformsTo;
};

namespace FileTypes1 {

// The one file type of the set.
const FileType &Any();
// The set's list of type names: "special/any".
QString All();

// Whether a drag offers items that a window accepting typeList takes.
bool acceptsDrag(const QString &typeList, const QMimeData *data);
// Answers a drag entering, moving over or dropped on a window, which only
// reads what is dropped: accepted as a Copy, never a Move (a source that
// honours Move would delete the originals), when it offers items and its
// source allows a copy; ignored otherwise. True when accepted.
bool acceptAsCopy(QDropEvent *event);
// The dragged file and folder items, in order; entries that are not local
// files are skipped. Paths keep their bytes.
std::vector<FolderItemPtr> draggedItems(const QMimeData *data);

} // namespace FileTypes1
