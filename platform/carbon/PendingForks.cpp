/*
 * Tracks, per path, a resource fork that has been created and not yet written, in one process-wide
 * hash guarded by its own mutex. An entry moves from Created to Open when claimed and is removed
 * only by releasePendingFork.
 */
#include "PendingForks.h"

#include <QHash>

#include <mutex>

namespace carbon::detail {

namespace {

enum class Pending { Created, Open };

struct PendingTable {
    std::mutex lock;
    QHash<QByteArray, Pending> forks;
};

PendingTable &table()
{
    static PendingTable t;
    return t;
}

} // namespace

bool reservePendingFork(const QByteArray &path)
{
    PendingTable &t = table();
    const std::lock_guard guard(t.lock);
    if (t.forks.contains(path))
        return false;
    t.forks.insert(path, Pending::Created);
    return true;
}

bool claimPendingFork(const QByteArray &path)
{
    PendingTable &t = table();
    const std::lock_guard guard(t.lock);
    const auto it = t.forks.find(path);
    // A fork already Open is not handed out a second time.
    if (it == t.forks.end() || *it != Pending::Created)
        return false;
    *it = Pending::Open;
    return true;
}

void releasePendingFork(const QByteArray &path)
{
    PendingTable &t = table();
    const std::lock_guard guard(t.lock);
    t.forks.remove(path);
}

} // namespace carbon::detail
