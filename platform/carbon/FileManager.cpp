#include "FileManager.h"

#include "PendingForks.h"
#include "corefoundation/CFURL.h"
#include "forks/ForkStore.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kRefMagic[4] = {'T', 'V', 'F', 'R'};
const char16_t kResourceForkName[] = u"RESOURCE_FORK";
constexpr int kResourceForkNameLength = 13;

// A reference names its path through a slot of a fixed ring, so an 80-byte
// reference can stand for a path of any length and a long-running process
// keeps at most kSlots paths. A reference whose slot has since been given
// to another path is stale and names nothing.
constexpr uint32_t kSlots = 4096;

struct PathSlot {
    QByteArray path;
    uint32_t generation = 0;
};

struct PathTable {
    std::mutex lock;
    std::vector<PathSlot> ring = std::vector<PathSlot>(kSlots);
    QHash<QByteArray, uint32_t> slotOfPath;
    uint32_t next = 0;
};

PathTable &pathTable()
{
    static PathTable table;
    return table;
}

struct RefBody {
    char magic[4];
    uint32_t slot;
    uint32_t generation;
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));

RefBody internPath(const QByteArray &path)
{
    PathTable &t = pathTable();
    const std::lock_guard guard(t.lock);
    uint32_t slot;
    const auto it = t.slotOfPath.constFind(path);
    if (it != t.slotOfPath.constEnd()) {
        slot = *it;
    } else {
        slot = t.next;
        t.next = (t.next + 1) % kSlots;
        PathSlot &s = t.ring[slot];
        if (!s.path.isNull())
            t.slotOfPath.remove(s.path);
        s.path = path;
        ++s.generation;
        t.slotOfPath.insert(path, slot);
    }
    RefBody body;
    std::memcpy(body.magic, kRefMagic, 4);
    body.slot = slot;
    body.generation = t.ring[slot].generation;
    return body;
}

QByteArray absolutePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

// See carbon::lookupErrno().
thread_local int tLookupErrno = 0;

} // namespace

namespace carbon {

QByteArray pathOfRef(const FSRef *ref)
{
    if (!ref)
        return {};
    RefBody body;
    std::memcpy(&body, ref->hidden, sizeof body);
    if (std::memcmp(body.magic, kRefMagic, 4) != 0 || body.slot >= kSlots)
        return {};
    PathTable &t = pathTable();
    const std::lock_guard guard(t.lock);
    const PathSlot &s = t.ring[body.slot];
    return s.generation == body.generation ? s.path : QByteArray();
}

bool isResourceForkName(UniCharCount length, const UniChar *name)
{
    if (length != kResourceForkNameLength || !name)
        return false;
    for (int i = 0; i < kResourceForkNameLength; ++i)
        if (name[i] != kResourceForkName[i])
            return false;
    return true;
}

int lookupErrno()
{
    return tLookupErrno;
}

} // namespace carbon

OSErr FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
{
    tLookupErrno = 0;
    if (!path || !ref || !*path)
        return paramErr;
    // File references made here can become URLs: CoreFoundation asks this
    // table for their paths.
    static const bool resolverInstalled = [] {
        cfrt::setFSRefResolver(carbon::pathOfRef);
        return true;
    }();
    (void)resolverInstalled;
    const QByteArray full = absolutePath(QByteArray(reinterpret_cast<const char *>(path)));
    struct stat st {};
    if (::stat(full.constData(), &st) != 0) {
        tLookupErrno = errno;
        return fnfErr;
    }
    const RefBody body = internPath(full);
    std::memset(ref->hidden, 0, sizeof ref->hidden);
    std::memcpy(ref->hidden, &body, sizeof body);
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255 *forkName)
{
    if (!forkName)
        return paramErr;
    std::memset(forkName, 0, sizeof *forkName);
    forkName->length = kResourceForkNameLength;
    for (int i = 0; i < kResourceForkNameLength; ++i)
        forkName->unicode[i] = kResourceForkName[i];
    return noErr;
}

OSErr FSCreateResourceFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                           UInt32 flags)
{
    tLookupErrno = 0;
    if (flags != 0)
        return paramErr;
    if (!carbon::isResourceForkName(forkNameLength, forkName))
        return errFSBadForkName;
    const QByteArray path = carbon::pathOfRef(ref);
    if (path.isEmpty())
        return paramErr;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        tLookupErrno = errno;
        return fnfErr;
    }
    QByteArray existing;
    const forks::Status read = forks::readResourceFork(path, existing);
    // Taken at once, before any later call may overwrite it.
    const int readErrno = errno;
    switch (read) {
    case forks::Status::Ok:
        if (!existing.isEmpty())
            return errFSForkExists;
        break;
    case forks::Status::Absent:
        break;
    case forks::Status::Malformed: // never overwrite a companion we cannot read
        return ioErr;
    case forks::Status::IoError:
    case forks::Status::Busy:
        tLookupErrno = readErrno;
        return ioErr;
    }
    // Nothing is written yet: the fork reaches the companion when the file
    // opened on it is closed (CloseResFile).
    return carbon::detail::reservePendingFork(path) ? noErr : errFSForkExists;
}
