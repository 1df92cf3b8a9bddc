/*
 * Records where a queued item's folder is and later finds it again without trusting its path.
 * `ofEntryIn` stores the names from a held folder down to a listed folder, plus that folder's
 * device and inode. `reach` opens those names one by one from the held folder and accepts the
 * result only if its identity still matches. `ResolvedItem::of` looks at a path once with lstat
 * and opens the folder itself, or a file's parent folder. A file whose folder is held by the
 * previous file place shares that place.
 */
#include "engine/ItemPlace.h"

#include "forks/Lookup.h"
#include "forks/PathNames.h"

#include <QList>

#include <cerrno>
#include <sys/stat.h>

ItemPlacePtr ItemPlace::ofEntryIn(const forks::FolderRefPtr &held, const forks::FolderRef &folder)
{
    if (!held)
        return nullptr;
    // With no names from `held` to `folder`, no place is made.
    std::optional<QByteArray> below = folder.namesBelow(*held);
    if (!below)
        return nullptr;
    auto place = std::make_shared<ItemPlace>();
    place->held = held;
    place->below = std::move(*below);
    place->device = folder.device();
    place->inode = folder.inode();
    return place;
}

forks::FolderRefPtr ItemPlace::reach() const
{
    forks::FolderRefPtr folder = held;
    // An empty `below` means `held` itself, so there is nothing to open.
    if (!below.isEmpty()) {
        for (const QByteArray &name : below.split('/')) {
            // O_NOFOLLOW: a link in the way, or a file, ends the way here.
            folder = forks::FolderRef::openChild(*folder, name, nullptr);
            if (!folder) {
                const int err = errno;
                // An absent name, or a link refused with ELOOP, becomes kOtherFolder so the caller
                // lists "folder changed"; any other errno stays as it is.
                errno =
                    forks::isAbsence(err) || err == ELOOP ? forks::FolderRef::kOtherFolder : err;
                return nullptr;
            }
        }
    }
    // Same names, different device or inode: the folder was swapped, so it is refused.
    if (folder->device() != device || folder->inode() != inode) {
        errno = forks::FolderRef::kOtherFolder;
        return nullptr;
    }
    return folder;
}

ResolvedItem ResolvedItem::of(const QByteArray &path, const ItemPlacePtr &previous)
{
    ResolvedItem resolved;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        resolved.error = errno;
        return resolved;
    }
    resolved.looked = true;
    resolved.folder = S_ISDIR(st.st_mode);
    // Reuse applies only to a file's place at `held` itself, never to a folder or a listed row.
    if (!resolved.folder && previous && !previous->isFolder && previous->below.isEmpty()) {
        // The same look as the open below would make: through links.
        const QByteArray folderPath = forks::folderOf(path);
        struct stat there {};
        // Both the held path and what that path leads to now (through links) must match the stored
        // identity.
        if (previous->held->path() == folderPath && ::stat(folderPath.constData(), &there) == 0 &&
            S_ISDIR(there.st_mode) && there.st_dev == previous->device &&
            there.st_ino == previous->inode) {
            resolved.place = previous;
            return resolved;
        }
    }
    const forks::FolderRefPtr folder =
        resolved.folder ? forks::FolderRef::open(path, &st)
                        : forks::FolderRef::open(forks::folderOf(path), nullptr, true);
    if (!folder) {
        resolved.error = errno;
        return resolved;
    }
    auto place = std::make_shared<ItemPlace>();
    place->held = folder;
    place->device = folder->device();
    place->inode = folder->inode();
    place->isFolder = resolved.folder;
    resolved.place = std::move(place);
    return resolved;
}
