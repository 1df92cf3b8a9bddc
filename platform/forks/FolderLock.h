#pragma once
// The lock held around every read-modify-write of a companion, so that two
// writers never lose each other's entries: a process-wide mutex orders this
// process's threads, and an flock(2) on the companion's folder orders
// processes (a second instance of the application, the xattr helper). The
// folder itself is locked, so no lock file is left in users' folders.
#include "forks/UniqueFd.h"

#include <QByteArray>

#include <mutex>

namespace forks {

class FolderLock {
public:
    // Waits for the lock of `folder`. When the folder cannot be opened for
    // reading (or its file system has no flock), only the process-wide
    // mutex is held.
    explicit FolderLock(const QByteArray &folder);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // True when no writer holds the lock of `folder`, checked without
    // waiting; `held` then keeps it taken until it is destroyed.
    static bool tryLock(const QByteArray &folder, UniqueFd &held);

private:
    std::lock_guard<std::mutex> mThreads;
    UniqueFd mFolder;
};

} // namespace forks
