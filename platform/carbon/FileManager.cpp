#include "FileManager.h"

#include "ResourceForkFormat.h"
#include "forks/ForkStore.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kRefMagic[4] = {'T', 'V', 'F', 'R'};
const char16_t kResourceForkName[] = u"RESOURCE_FORK";
constexpr int kResourceForkNameLength = 13;

// Paths are interned so an 80-byte reference can name a path of any length.
struct PathTable {
    std::mutex lock;
    std::vector<QByteArray> paths;
    QHash<QByteArray, uint32_t> index;
};

PathTable &pathTable()
{
    static PathTable table;
    return table;
}

uint32_t internPath(const QByteArray &path)
{
    PathTable &t = pathTable();
    const std::lock_guard guard(t.lock);
    const auto it = t.index.constFind(path);
    if (it != t.index.constEnd())
        return *it;
    t.paths.push_back(path);
    const auto number = uint32_t(t.paths.size());
    t.index.insert(path, number);
    return number;
}

QByteArray absolutePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

} // namespace

namespace carbon {

QByteArray pathOfRef(const FSRef *ref)
{
    if (!ref || std::memcmp(ref->hidden, kRefMagic, 4) != 0)
        return {};
    uint32_t number = 0;
    std::memcpy(&number, ref->hidden + 4, sizeof number);
    PathTable &t = pathTable();
    const std::lock_guard guard(t.lock);
    if (number == 0 || number > t.paths.size())
        return {};
    return t.paths[number - 1];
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

} // namespace carbon

OSErr FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
{
    if (!path || !ref || !*path)
        return paramErr;
    const QByteArray full = absolutePath(QByteArray(reinterpret_cast<const char *>(path)));
    struct stat st {};
    if (::stat(full.constData(), &st) != 0)
        return fnfErr;
    std::memset(ref->hidden, 0, sizeof ref->hidden);
    std::memcpy(ref->hidden, kRefMagic, 4);
    const uint32_t number = internPath(full);
    std::memcpy(ref->hidden + 4, &number, sizeof number);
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
    if (flags != 0)
        return paramErr;
    if (!carbon::isResourceForkName(forkNameLength, forkName))
        return errFSBadForkName;
    const QByteArray path = carbon::pathOfRef(ref);
    if (path.isEmpty())
        return paramErr;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return fnfErr;
    QByteArray existing;
    switch (forks::readResourceFork(path, existing)) {
    case forks::Status::Ok:
        if (!existing.isEmpty())
            return errFSForkExists;
        break;
    case forks::Status::Absent:
        break;
    case forks::Status::Malformed: // never overwrite a companion we cannot read
    case forks::Status::IoError:
        return ioErr;
    }
    return forks::writeResourceFork(path, rsrcfork::emptyFork()) == forks::Status::Ok ? noErr
                                                                                      : ioErr;
}
