/*
 * Wraps one file's resource fork, opened through the Resource Manager. The constructor opens the
 * fork, creating the file and the fork first when asked; when the open fails it records an errno
 * in mOpenErrno instead of keeping a handle. Each query and edit then gives an empty or zero
 * answer while the fork is closed. Otherwise it holds a ResourceAccessor on mResHandle for its
 * duration, so the single-file get1 calls read this fork. Close ends the session and records its
 * errors; Discard, also run by the destructor, drops an open fork through carbon::discardResFile.
 */
#include "MacResourceFork.h"

#include "Errors.h"
#include "Helpers.h"
#include "ResourceChainSaver.h"
#include "WritePoints.h"
#include "carbon/FileManager.h"
#include "carbon/MemoryManager.h"
#include "carbon/ResourceManager.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/WritePoints.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ResourceForkReplacement {

namespace {

// Makes an empty file where none exists. O_EXCL: a file (or a link) that
// appeared meanwhile is left alone rather than truncated or followed.
void createEmptyFile(const QByteArray &path)
{
    const forks::FileChangeNote changed;
    const int fd =
        filebytes::openFile(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The file appeared after the Exists check: it is kept as it is, and the open below goes
        // ahead with it.
        if (errno == EEXIST)
            return;
        throw resfork::IOException(
            QStringLiteral("cannot create %1: %2")
                .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
}

} // namespace

MacResourceFork::MacResourceFork(const FolderItemPtr &file, bool create)
{
    if (!file)
        throw NilObjectException(QStringLiteral("MacResourceFork: no file"));
    const ResourceChainSaver saver;
    // The file is made only when asked for and missing; an existing file is never touched here.
    if (create && !file->Exists())
        createEmptyFile(file->NativePath());

    const auto ref = Helpers::MacFSRef(file);
    // No reference means an empty path or a path that does not exist, so the cause goes to
    // mOpenErrno and no handle is stored.
    if (!ref) {
        mOpenErrno = carbon::lookupErrno();
        return;
    }
    FSRef fsRef;
    std::memcpy(&fsRef, ref->constData(), sizeof fsRef);

    // A fork created below and not opened is forgotten (so that it may be
    // created again) whatever ends the open; the path is taken first, so
    // forgetting needs no memory.
    const QByteArray createdPath = create ? carbon::pathOfRef(&fsRef) : QByteArray();
    if (create) {
        // HFSUniStr255 lays out a 16-bit length followed by 255 UTF-16 units; the two are copied
        // out separately because FSCreateResourceFork takes them as separate arguments.
        QByteArray forkName(sizeof(HFSUniStr255), '\0');
        FSGetResourceForkName(reinterpret_cast<HFSUniStr255 *>(forkName.data()));
        UInt16 length = 0;
        std::memcpy(&length, forkName.constData(), sizeof length);
        UniChar units[255];
        std::memcpy(units, addPtr(forkName, 2), sizeof units);
        if (const OSErr err = FSCreateResourceFork(&fsRef, length, units, 0); err != noErr) {
            // Only fnfErr and ioErr are turned into an errno by lookup; any other failure leaves
            // mOpenErrno at 0.
            mOpenErrno = err == fnfErr || err == ioErr ? carbon::lookupErrno() : 0;
            return;
        }
    }
    ResFileRefNum refNum = -1;
    try {
        refNum = FSOpenResFile(&fsRef, fsCurPerm);
    } catch (...) {
        // An exception from the open still forgets the created fork before it propagates.
        if (create)
            carbon::forgetCreatedFork(createdPath);
        throw;
    }
    if (refNum == -1) {
        // Taken before anything else is called.
        mOpenErrno = carbon::openErrno();
        if (create) // the created fork goes with the failed open
            carbon::forgetCreatedFork(createdPath);
        return;
    }
    mFileHandle = refNum;
    // Opening makes the new file the current resource file, so CurResFile yields the reference
    // that the accessor later switches to.
    mResHandle = ::CurResFile();
    if (create)
        forks::reachWritePoint(kForkCreatedPoint);
}

MacResourceFork::~MacResourceFork()
{
    Discard();
}

// The offset must stay within the buffer; the constructor uses 2, just past the length field.
char *MacResourceFork::addPtr(QByteArray &buffer, int64_t offset)
{
    return buffer.data() + offset;
}

bool MacResourceFork::IsOpen() const
{
    // A handle of 0 is the closed state, and both Close and Discard return to it.
    return mFileHandle != 0;
}

bool MacResourceFork::Close()
{
    if (!IsOpen())
        return true;
    forks::reachWritePoint(kForkClosingPoint);
    ::CloseResFile(ResFileRefNum(mFileHandle));
    mCloseError = ::ResError();
    const bool written = mCloseError == noErr;
    mCloseErrno = written ? 0 : carbon::closeErrno();
    // The handles are cleared even when the close fails. A second Close then returns true, and the
    // failure can only be read from mCloseError and mCloseErrno.
    mFileHandle = 0;
    mResHandle = 0;
    return written;
}

void MacResourceFork::Discard()
{
    // Discard after Close does nothing, since Close has already cleared the handle.
    if (!IsOpen())
        return;
    carbon::discardResFile(ResFileRefNum(mFileHandle));
    mFileHandle = 0;
    mResHandle = 0;
}

std::vector<QString> MacResourceFork::ResourceTypes()
{
    std::vector<QString> out;
    if (!IsOpen())
        return out;
    const ResourceAccessor accessor(mResHandle);
    const std::vector<ResType> codes = carbon::get1Types();
    out.reserve(codes.size());
    for (const ResType code : codes)
        out.push_back(Helpers::TypeCodeText(code));
    return out;
}

std::vector<MacResourceFork::ResourceSummary> MacResourceFork::Resources(const QString &type)
{
    std::vector<ResourceSummary> out;
    if (!IsOpen())
        return out;
    const ResourceAccessor accessor(mResHandle);
    const std::vector<carbon::ResourceSummary> found = carbon::get1Resources(toResType(type));
    out.reserve(found.size());
    for (const carbon::ResourceSummary &r : found)
        out.push_back({r.id, r.name, r.size});
    return out;
}

int64_t MacResourceFork::TypeCount()
{
    if (!IsOpen())
        return 0;
    const ResourceAccessor accessor(mResHandle);
    return int64_t(carbon::get1Types().size());
}

QString MacResourceFork::ResourceType(int64_t index)
{
    if (!IsOpen() || index < 0)
        return {};
    const ResourceAccessor accessor(mResHandle);
    const std::vector<ResType> codes = carbon::get1Types();
    // An index past the end gives "": with three types, index 3 returns an empty string.
    return index < int64_t(codes.size()) ? Helpers::TypeCodeText(codes[size_t(index)]) : QString();
}

int64_t MacResourceFork::ResourceCount(const QString &type)
{
    if (!IsOpen())
        return 0;
    const ResourceAccessor accessor(mResHandle);
    return int64_t(carbon::get1Resources(toResType(type)).size());
}

int64_t MacResourceFork::ResourceID(const QString &type, int64_t index)
{
    if (!IsOpen() || index < 0)
        return 0;
    const ResourceAccessor accessor(mResHandle);
    const std::vector<carbon::ResourceSummary> found = carbon::get1Resources(toResType(type));
    // A missing index gives 0 here, the same value that a resource numbered 0 would give.
    return index < int64_t(found.size()) ? found[size_t(index)].id : 0;
}

QByteArray MacResourceFork::ResourceName(const QString &type, int64_t index)
{
    if (!IsOpen() || index < 0)
        return {};
    const ResourceAccessor accessor(mResHandle);
    const std::vector<carbon::ResourceSummary> found = carbon::get1Resources(toResType(type));
    return index < int64_t(found.size()) ? found[size_t(index)].name : QByteArray();
}

QByteArray MacResourceFork::GetResource(const QString &type, int64_t id)
{
    if (!IsOpen())
        return {};
    // Shared with the open fork, not copied through a handle: a fork whose
    // resources all name one large item is read at the cost of its size,
    // however many resources name it.
    const ResourceAccessor accessor(mResHandle);
    // The id is cut down by lowSixteenBits before the lookup, so callers may pass any 64-bit
    // number.
    return carbon::get1ResourceBytes(toResType(type), lowSixteenBits(id));
}

QByteArray MacResourceFork::GetIndResource(const QString &type, int64_t index)
{
    if (!IsOpen())
        return {};
    // Shared with the open fork, as GetResource's bytes are.
    const ResourceAccessor accessor(mResHandle);
    return carbon::get1IndResourceBytes(toResType(type), index);
}

QByteArray MacResourceFork::GetNamedResource(const QString &type, const QByteArray &name)
{
    if (!IsOpen())
        return {};
    // Shared with the open fork, as GetResource's bytes are.
    const ResourceAccessor accessor(mResHandle);
    return carbon::get1NamedResourceBytes(toResType(type), name);
}

int64_t MacResourceFork::ResourceAttributes(const QString &type, int64_t id)
{
    if (!IsOpen())
        return 0;
    const ResourceAccessor accessor(mResHandle);
    const ResourceItem item = ResourceItem::ByID(mResHandle, type, id);
    // Only the low byte of the attributes is kept, so the result runs from 0 to 255. A missing
    // resource gives 0, so the five flag queries below all read false for it.
    return item.Handle() ? int64_t(uint8_t(::GetResAttrs(item.Handle()))) : 0;
}

bool MacResourceFork::ResourceSysHeap(const QString &type, int64_t id)
{
    return (ResourceAttributes(type, id) & resSysHeap) != 0;
}

bool MacResourceFork::ResourcePurgeable(const QString &type, int64_t id)
{
    return (ResourceAttributes(type, id) & resPurgeable) != 0;
}

bool MacResourceFork::ResourceLocked(const QString &type, int64_t id)
{
    return (ResourceAttributes(type, id) & resLocked) != 0;
}

bool MacResourceFork::ResourceProtected(const QString &type, int64_t id)
{
    return (ResourceAttributes(type, id) & resProtected) != 0;
}

bool MacResourceFork::ResourcePreload(const QString &type, int64_t id)
{
    return (ResourceAttributes(type, id) & resPreload) != 0;
}

bool MacResourceFork::AddResource(const QByteArray &data, const QString &type, int64_t id,
                                  const QByteArray &name)
{
    Str255 pascal;
    // A name that toStr255 refuses fails the add before anything is allocated.
    if (!IsOpen() || !toStr255(name, pascal))
        return false;
    const ResourceAccessor accessor(mResHandle);
    ::Handle h = NewHandle(data.size());
    if (!h)
        return false;
    // An empty resource gets a zero-size handle with nothing copied into it.
    if (!data.isEmpty())
        std::memcpy(*h, data.constData(), size_t(data.size()));
    ::AddResource(h, toResType(type), lowSixteenBits(id), pascal);
    // The Resource Manager did not take the handle, so it is disposed here.
    if (::ResError() != noErr) {
        DisposeHandle(h);
        return false;
    }
    ::WriteResource(h);
    // The result reflects only the write; the handle is released afterwards either way.
    const bool written = ::ResError() == noErr;
    ::ReleaseResource(h);
    return written;
}

void MacResourceFork::RemoveResource(const QString &type, int64_t id)
{
    if (!IsOpen())
        return;
    const ResourceAccessor accessor(mResHandle);
    ResourceItem item = ResourceItem::ByID(mResHandle, type, id);
    // A missing resource is no error: nothing is removed.
    if (!item.Handle())
        return;
    ::RemoveResource(item.Handle());
    // The handle is no resource any more: nobody would release it.
    if (::ResError() == noErr)
        DisposeHandle(item.TakeHandle());
}

} // namespace ResourceForkReplacement
