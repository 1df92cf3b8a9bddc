#pragma once
// Where a queued item is, found once, when the item comes (dropped, named
// on the command line, or opened): the folder of the item as it came (a
// folder itself, or a file's folder), held open from then on, and the way
// from there to the item's folder with that folder's identity. A run
// reaches the item's folder from the held one, name by name, never
// following a link, and acts there only while it is the same folder: the
// item's path is never resolved again, so a folder swapped for a link after
// the item came leads nowhere else.
//
// A listed row keeps the place of its folder, below the item it came from,
// so that Update and Update Now act on the folder the row was listed in,
// or on nothing.
#include "forks/FolderRef.h"

#include <QByteArray>

#include <memory>
#include <sys/types.h>

struct ItemPlace;
using ItemPlacePtr = std::shared_ptr<const ItemPlace>;

struct ItemPlace {
    // The folder of the item as it came, held open.
    forks::FolderRefPtr held;
    // The item's folder below `held`, by its names joined by '/'; "" for
    // `held` itself.
    QByteArray below;
    // That folder's identity.
    dev_t device = 0;
    ino_t inode = 0;
    // The item is that folder itself (a folder as it came), not an entry
    // in it.
    bool isFolder = false;

    // The place of an entry of `folder`, which was opened through `held`;
    // nullptr when it was not.
    static ItemPlacePtr ofEntryIn(const forks::FolderRefPtr &held, const forks::FolderRef &folder);

    // The item's folder (or the folder itself), reached from `held` one
    // name at a time without following a link, when it is the same folder
    // as before; nullptr otherwise, with errno set:
    // forks::FolderRef::kOtherFolder when another folder, a link or
    // nothing holds its name now, or the errno value of a look that failed.
    forks::FolderRefPtr reach() const;
};

// A path as it came to be queued, resolved then.
struct ResolvedItem {
    // Null when nothing could be opened; then `error` says why.
    ItemPlacePtr place;
    int error = 0;
    // The item itself could be looked at (its folder could not be opened).
    bool looked = false;
    // What that look found: a folder.
    bool folder = false;

    // Resolves `path` now: a folder is opened itself (its last name is
    // never followed), anything else through its folder (the path as
    // given, links and all). A file in the folder of `previous` (a file's
    // place resolved before), when that path still leads to the very
    // folder held there, shares it: the files of one folder queued
    // together hold one descriptor.
    static ResolvedItem of(const QByteArray &path, const ItemPlacePtr &previous = nullptr);
};
