#pragma once
// The framework's file reference. Paths are bytes end to end: a name that
// is not valid UTF-8 survives every operation unchanged; text for display is
// decoded leniently. Nothing follows a symlink unless asked.
//
// One FolderItem may be read from several threads; its children snapshot
// and last error are guarded.
#include "forks/FolderRef.h"
#include "framework/CompanionNames.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>;

class FolderItem {
public:
    explicit FolderItem(QByteArray nativePath);
    // Copies the path, last error and folder; the copy takes its own
    // children snapshot when it is first asked.
    FolderItem(const FolderItem &other);
    FolderItem &operator=(const FolderItem &other);

    // From an absolute native path (bytes); nil for an empty path.
    static FolderItemPtr fromNativePath(const QByteArray &path);
    // From a "file://" URL (percent-encoded bytes); nil for anything else.
    static FolderItemPtr fromURL(const QString &url);

    // Classic Mac OS error codes the framework reports.
    static constexpr int kAccessDenied = -5000; // afpAccessDenied
    static constexpr int kDuplicateName = -48;  // dupFNErr
    static constexpr int kFileNotFound = -43;   // fnfErr
    static constexpr int kBadName = -37;        // bdNamErr
    static constexpr int kFolderBusy = -47;     // fBsyErr: its folder's lock is held
    // No classic code: its folder has no locks at all (a volume without
    // flock), so a file there with a companion is never renamed.
    static constexpr int kFolderUnlockable = -1047;
    // The error code for a failed system call's errno.
    static int errorCodeForErrno(int err);

    QByteArray NativePath() const;
    // The file URL: "file://" + percent-encoded path bytes, with a trailing
    // "/" for a folder.
    QString URLPath() const;
    // The path quoted for a POSIX shell (for display and copying only:
    // commands are never run through a shell).
    QString ShellPath() const;
    QString DisplayName() const;

    QByteArray Name() const;
    // Renames the item on disk within its folder. The companion "._name" is
    // renamed too, so that a kill at any point leaves the file with its
    // companion under one name (CompanionNames.h); an existing target, file
    // or companion, is never replaced. On failure LastErrorCode is set
    // (-5000 access, -48 exists, -43 not found, -37 name too long, -47 the
    // folder's lock was kept by another writer, -116 the folder was moved
    // since it was listed, otherwise -errno) and the item is unchanged.
    bool setName(const QByteArray &newName);
    // Removes the duplicate companion names that interrupted renames left
    // beside no file: in a folder, or in a file's folder (through the folder
    // it was listed in when it has one), all of them. Returns their paths;
    // those that could not be removed go to `failed`, when given.
    std::vector<QByteArray>
    RemoveStaleCompanions(std::vector<companionnames::FailedRemoval> *failed = nullptr) const;
    // Removes the write temporaries (hidden from listings) whose writer is
    // gone, killed or crashed before it could finish: in a folder, those in
    // it; beside a file, those in the file's folder (as above). A live
    // writer's stay.
    // Returns their paths; those that could not be removed go to `failed`,
    // when given.
    std::vector<QByteArray>
    RemoveLeftoverTemporaries(std::vector<companionnames::FailedRemoval> *failed = nullptr) const;

    FolderItemPtr Parent() const;
    // The named child; an alias (symlink) child is resolved to its target.
    FolderItemPtr Child(const QByteArray &name) const;
    // The named child, never resolved.
    FolderItemPtr TrueChild(const QByteArray &name) const;

    // Children: a snapshot taken at the first access, sorted by name bytes,
    // AppleDouble companions hidden. Indexes are 1-based as in the framework.
    int Count() const;
    FolderItemPtr Item(int index) const;     // aliases resolved
    FolderItemPtr TrueItem(int index) const; // never resolved
    // The name of a child, without making an item of it ("" for none), and
    // the folder the children snapshot was taken in (nullptr when none).
    QByteArray ItemName(int index) const;
    forks::FolderRefPtr ListingFolder() const;
    // Why the children snapshot is not the whole folder: the errno value
    // of opening or reading it (ENOENT when the folder is gone, or
    // forks::FolderRef::kOtherFolder when its name holds another folder
    // than the one listed before), 0 when it was read whole.
    int ListingError() const;
    // For a folder: the place of the folder its children snapshot was taken
    // in, as forks::FolderRef::placeError() says it now (0 when in place, or
    // when nothing was opened).
    int ListingPlaceError() const;

    int64_t Length() const; // data fork bytes; 0 for a missing file
    bool Exists() const;    // the item itself (a dangling symlink exists)
    bool Directory() const; // a real folder (not a symlink to one)
    // A symlink, or a regular file whose Finder info has the is-alias flag
    // (a folder's flags are not looked at).
    bool Alias() const;
    bool Symlink() const; // by the lstat alone
    int LastErrorCode() const { return mLastError; }

    // For an item handed out by its folder's children snapshot when that
    // listing held no "._name" entry: the change count (forks::changeCount)
    // at the listing, to open a forks::ExaminationScope with while walking
    // the folder right after listing it. 0 otherwise (and after a rename).
    uint64_t CompanionAbsentSince() const { return mCompanionAbsentSince; }

    // The folder this item was listed in, held open by that listing (see
    // forks/FolderRef.h); nullptr for an item made from a path, or once the
    // listing is gone. Changes to the item go through it.
    forks::FolderRefPtr ListedIn() const { return mFolder.lock(); }
    // Makes `folder` (which the caller keeps open) the one the item is in.
    void setListedIn(const forks::FolderRefPtr &folder);
    // For a folder: makes `folder` (held open by the caller, the folder
    // itself, opened when it was queued) the one its listing and sweeps go
    // through; its path is not resolved again for them. Before the first
    // listing.
    void listThrough(const forks::FolderRefPtr &folder);
    // The path through which the item is changed: through its folder's
    // descriptor when it has one (never resolved from the folder's path
    // again), otherwise its native path. Never shown to the user.
    QByteArray ChangePath() const;
    // The path through which the item is examined: the same as
    // ChangePath(), so the file read is the file written; the native path
    // only where no /proc is mounted (then nothing may be changed).
    QByteArray ReadPath() const;
    // False when the item's folder is no longer where it was listed (it was
    // moved, or swapped for another folder or a link): nothing may be
    // written for the item then. True for an item without one.
    bool FolderInPlace() const;
    // The same as a reason (forks::FolderRef::placeError()): 0 in place,
    // forks::FolderRef::kOtherFolder when the folder was moved or swapped,
    // otherwise the errno value of a look that failed.
    int FolderPlaceError() const;
    // Where the item is now: its native path, or, when its folder was
    // moved since it was listed, the path into the folder's new place.
    QByteArray PathNow() const;

    // Opens the item in its default application.
    bool Launch(bool activate = true) const;

    // The name's extension without ".", empty when none.
    QByteArray NameExtension() const;
    // A folder with a package extension (.app, .bundle, .framework, .plugin,
    // .rtfd, ...). The has-bundle Finder flag is not looked at: Finder flags
    // count for regular files only.
    bool IsBundle() const;

private:
    struct ChildEntry {
        QByteArray name;
        bool companionListed; // a "._name" entry was in the listing
    };
    struct Listing {
        std::vector<ChildEntry> children;    // sorted by name
        std::vector<QByteArray> temporaries; // write temporaries, hidden
        forks::FolderRefPtr folder;          // the folder listed, held open
        uint64_t changeCount = 0;            // forks::changeCount() before reading
        int error = 0;                       // see ListingError()
    };
    // The sorted children, read on first use.
    const Listing &children() const;
    // Takes the entries named (removed leftovers) out of the listing read.
    void dropFromListing(const std::vector<QByteArray> &names) const;
    // The folder of this file, to be swept of leftovers: listed through the
    // folder this file was listed in, when it has one, else by its path.
    FolderItem folderSwept() const;
    FolderItemPtr childAt(int index, bool resolve) const;
    bool fail(int err);

    // A folder's place as the names that lead to it: the node of the
    // folder it was listed in and its name there, or, for the first, its
    // whole path. Shared by the items listed in it and their rows.
    struct PathNode {
        std::shared_ptr<const PathNode> above; // none: `name` is a whole path
        QByteArray name;
    };
    // An item listed in the folder `above`, named `name`.
    FolderItem(std::shared_ptr<const PathNode> above, QByteArray name);
    // This item as the folder of the items listed in it; made once.
    std::shared_ptr<const PathNode> asFolder() const;

    // The whole path, or, for an item listed in a folder (mAbove set), its
    // name: its path is made from the folder names above when asked, so a
    // deep walk holds each folder's name once, never a path per level.
    QByteArray mPath;
    std::shared_ptr<const PathNode> mAbove;
    mutable std::shared_ptr<const PathNode> mAsFolder; // guarded by mChildrenMutex
    mutable std::atomic<int> mLastError{0};
    mutable std::mutex mChildrenMutex;
    mutable std::optional<Listing> mChildren;
    uint64_t mCompanionAbsentSince = 0;
    std::weak_ptr<const forks::FolderRef> mFolder; // the listing's, not owned
    // Made by folderSwept(): a file's folder, listed through mSwept when set.
    bool mSweptFolder = false;
    forks::FolderRefPtr mSwept;
    // The path through mFolder's descriptor, made once when the folder is
    // set or the item renamed; used only while mFolder is alive.
    QByteArray mThroughFolder;
    void setFolder(const forks::FolderRefPtr &folder);
};
