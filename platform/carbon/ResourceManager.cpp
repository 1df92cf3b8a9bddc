#include "ResourceManager.h"

#include "FileManager.h"
#include "HandleTable.h"
#include "PendingForks.h"
#include "ResourceForkFormat.h"
#include "ResourceForkLayout.h"
#include "forks/ForkStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace carbon::detail {

// The fork's bytes as they were read: one buffer for the whole fork, from
// which each item is copied only when it is first asked for, once however
// many resources name it.
struct ForkBytes {
    QByteArray fork;
    std::unordered_map<int64_t, QByteArray> items; // by offset in the fork
};

// One resource of an open file. Its handle, once loaded, stays the same
// until it is released, so repeated lookups answer the same handle.
struct ResourceEntry {
    ResType type = 0;
    rsrcfork::Resource resource; // data only located while dataOffset >= 0
    Handle handle = nullptr;
    ForkBytes *source = nullptr; // where located data is read from
};

// The entry's data as the map holds it, read out of the fork the first time.
const QByteArray &dataOf(ResourceEntry &entry)
{
    rsrcfork::Resource &r = entry.resource;
    if (r.dataOffset >= 0 && entry.source) {
        auto [it, fresh] = entry.source->items.try_emplace(r.dataOffset);
        if (fresh)
            it->second =
                QByteArray(entry.source->fork.constData() + r.dataOffset, qsizetype(r.dataLength));
        r.data = it->second;
        r.dataOffset = -1;
        r.dataLength = 0;
    }
    return r.data;
}

// The size of the entry's data as the map holds it, without reading it.
int64_t dataSizeOf(const ResourceEntry &entry)
{
    return entry.resource.dataOffset >= 0 ? entry.resource.dataLength
                                          : int64_t(entry.resource.data.size());
}

} // namespace carbon::detail

using namespace carbon::detail;

namespace {

struct TypeEntry {
    ResType code = 0;
    std::vector<std::unique_ptr<ResourceEntry>> resources;
};

// What a file's fork takes when written, in the terms of the format's
// limits: counts, the sizes of the name list and the data area, and where
// the last name and the last item in the map's order begin (the largest
// offsets the map must hold; -1 for none).
struct Extent {
    int64_t types = 0;
    int64_t references = 0;
    int64_t nameBytes = 0;
    int64_t lastNameStart = -1;
    int64_t dataBytes = 0;
    int64_t lastItemStart = -1;

    // Counts one more resource, last in the map's order.
    void append(const rsrcfork::Resource &r, int64_t dataSize)
    {
        ++references;
        if (r.hasName) {
            lastNameStart = nameBytes;
            nameBytes += 1 + r.name.size();
        }
        lastItemStart = dataBytes;
        dataBytes += rsrcfork::layout::kDataLengthSize + dataSize;
    }

    // Whether a fork of this extent can be written (what rsrcfork's writer
    // checks, over the whole map).
    bool fits() const
    {
        using namespace rsrcfork::layout;
        const int64_t nameListOffset =
            kMapHeaderSize + kTypeCountSize + kTypeEntrySize * types + kReferenceSize * references;
        return types <= kMaxTypes && lastNameStart <= int64_t(kMaxNameOffset) &&
               lastItemStart <= int64_t(kMaxDataOffset) &&
               nameListOffset <= int64_t(kMaxMapOffset) &&
               kDataStart + dataBytes + nameListOffset + nameBytes <= kMaxForkSize;
    }
};

struct OpenFile {
    QByteArray path;
    bool writable = true;
    bool changed = false;
    // Opened on a fork that FSCreateResourceFork made and nothing wrote yet:
    // the close writes it, whether or not it changed.
    bool created = false;
    uint16_t attributes = 0;
    std::vector<TypeEntry> types;
    // Kept up to date by every change, so that each is checked against the
    // format's limits without measuring the whole map again.
    Extent extent;
    std::unique_ptr<ForkBytes> bytes = std::make_unique<ForkBytes>();

    TypeEntry *findType(ResType code)
    {
        for (TypeEntry &t : types)
            if (t.code == code)
                return &t;
        return nullptr;
    }

    // Whether the entry is the last resource in the map's order.
    bool isLast(const ResourceEntry *entry) const
    {
        return !types.empty() && !types.back().resources.empty() &&
               types.back().resources.back().get() == entry;
    }

    // The extent measured over every resource, in the map's order.
    Extent measure() const
    {
        Extent e;
        e.types = int64_t(types.size());
        for (const TypeEntry &t : types)
            for (const auto &entry : t.resources)
                e.append(entry->resource, dataSizeOf(*entry));
        return e;
    }

    // The map to write, every item read.
    rsrcfork::ResourceMap toMap()
    {
        rsrcfork::ResourceMap map;
        map.attributes = attributes;
        map.types.reserve(types.size());
        for (const TypeEntry &t : types) {
            rsrcfork::ResourceType type;
            type.code = t.code;
            type.resources.reserve(t.resources.size());
            for (const auto &entry : t.resources) {
                dataOf(*entry);
                type.resources.push_back(entry->resource);
            }
            map.types.push_back(std::move(type));
        }
        return map;
    }
};

thread_local ResFileRefNum tCurrentFile = 0;
thread_local OSErr tResError = noErr;
thread_local int tCloseErrno = 0;
// The system's error of this thread's last FSOpenResourceFile whose read of
// the fork failed (ioErr); 0 otherwise.
thread_local int tOpenErrno = 0;

// Guarded by stateLock().
std::map<ResFileRefNum, std::unique_ptr<OpenFile>> &openFiles()
{
    static std::map<ResFileRefNum, std::unique_ptr<OpenFile>> table;
    return table;
}

ResFileRefNum nextRefNum()
{
    static ResFileRefNum last = 0;
    auto &files = openFiles();
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        last = last >= 0x7FFF ? 1 : ResFileRefNum(last + 1);
        if (!files.count(last))
            return last;
    }
    return 0;
}

OpenFile *currentFile()
{
    const auto it = openFiles().find(tCurrentFile);
    if (it == openFiles().end()) {
        tResError = resFNotFound;
        return nullptr;
    }
    return it->second.get();
}

// The open file of a fork read into `fork` and parsed into `map` (its data
// located, not copied).
std::unique_ptr<OpenFile> fromMap(rsrcfork::ResourceMap &&map, QByteArray &&fork)
{
    auto file = std::make_unique<OpenFile>();
    file->bytes->fork = std::move(fork);
    file->attributes = map.attributes;
    file->types.reserve(map.types.size());
    for (rsrcfork::ResourceType &t : map.types) {
        TypeEntry type;
        type.code = t.code;
        type.resources.reserve(t.resources.size());
        for (rsrcfork::Resource &r : t.resources) {
            auto entry = std::make_unique<ResourceEntry>();
            entry->type = t.code;
            entry->resource = std::move(r);
            entry->source = file->bytes.get();
            type.resources.push_back(std::move(entry));
        }
        file->types.push_back(std::move(type));
    }
    file->extent = file->measure();
    return file;
}

Handle loadHandle(ResFileRefNum refNum, ResourceEntry *entry)
{
    if (!entry->handle) {
        const QByteArray &data = dataOf(*entry);
        entry->handle = newBlock(data.constData(), data.size());
        if (!entry->handle) {
            tResError = memFullErr;
            return nullptr;
        }
        Block *block = findBlock(entry->handle);
        block->resource = entry;
        block->file = refNum;
    }
    tResError = noErr;
    return entry->handle;
}

// The resource behind a handle, in the current file; null (with an error
// set) for any other handle.
ResourceEntry *resourceOf(Handle h, OSErr notFound)
{
    const Block *block = findBlock(h);
    if (!block || !block->resource) {
        tResError = block ? notFound : OSErr(nilHandleErr);
        return nullptr;
    }
    return block->resource;
}

QByteArray pascalBytes(ConstStr255Param name)
{
    if (!name)
        return {};
    return QByteArray(reinterpret_cast<const char *>(name + 1), name[0]);
}

} // namespace

OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                         SInt8 permissions, ResFileRefNum *refNum)
{
    if (!refNum)
        return paramErr;
    *refNum = -1;
    if (!carbon::isResourceForkName(forkNameLength, forkName))
        return tResError = errFSBadForkName;
    const QByteArray path = carbon::pathOfRef(ref);
    if (path.isEmpty())
        return tResError = paramErr;

    // Read and parse outside the lock: other threads' calls need not wait.
    // A fork created here opens as created, whatever another writer put on
    // the disk since: its close then keeps that writer's fork.
    QByteArray bytes;
    tOpenErrno = 0;
    const bool created = claimPendingFork(path);
    // Out of memory part-way, the file is not opened, and a fork created
    // for it may be created again.
    try {
        if (created) {
            bytes = rsrcfork::emptyFork();
        } else {
            const forks::Status read = forks::readResourceFork(path, bytes);
            // Taken at once: nothing after the read may overwrite it.
            const int readErrno = errno;
            switch (read) {
            case forks::Status::Ok:
                if (!bytes.isEmpty())
                    break;
                [[fallthrough]]; // an empty fork entry is no fork
            case forks::Status::Absent:
                return tResError = eofErr;
            case forks::Status::Malformed:
                return tResError = mapReadErr;
            case forks::Status::IoError:
            case forks::Status::Busy:
                tOpenErrno = readErrno;
                return tResError = ioErr;
            }
        }
        // The fork is kept whole and its items are read from it when asked
        // for: opening copies none of them.
        rsrcfork::ResourceMap map;
        if (rsrcfork::parse(bytes, map, rsrcfork::ItemBytes::Locate) != rsrcfork::FormatError::None)
            return tResError = mapReadErr;
        std::unique_ptr<OpenFile> file = fromMap(std::move(map), std::move(bytes));
        file->path = path;
        file->writable = permissions != fsRdPerm;
        file->created = created;

        const std::lock_guard guard(stateLock());
        const ResFileRefNum number = nextRefNum();
        if (number == 0) {
            if (created)
                releasePendingFork(path);
            return tResError = memFullErr;
        }
        openFiles().emplace(number, std::move(file));
        tCurrentFile = number;
        *refNum = number;
        return tResError = noErr;
    } catch (...) {
        if (created)
            releasePendingFork(path);
        return tResError = memFullErr;
    }
}

ResFileRefNum FSOpenResFile(const FSRef *ref, SInt8 permission)
{
    HFSUniStr255 name;
    FSGetResourceForkName(&name);
    ResFileRefNum refNum = -1;
    FSOpenResourceFile(ref, name.length, name.unicode, permission, &refNum);
    return refNum;
}

namespace {

// Takes the file out of the table and frees its handles; null (resFNotFound)
// for a number that names no open file.
std::unique_ptr<OpenFile> takeOpenFile(ResFileRefNum refNum)
{
    std::unique_ptr<OpenFile> file;
    const std::lock_guard guard(stateLock());
    const auto it = openFiles().find(refNum);
    if (it == openFiles().end()) {
        tResError = resFNotFound;
        return file;
    }
    file = std::move(it->second);
    openFiles().erase(it);
    for (TypeEntry &type : file->types)
        for (auto &entry : type.resources)
            if (entry->handle)
                disposeBlock(entry->handle);
    if (tCurrentFile == refNum)
        tCurrentFile = 0;
    tResError = noErr;
    return file;
}

// Writes the file's fork into its companion (atomically, through the fork
// store). A created fork is never written over a fork that appeared on the
// disk meanwhile: the fork store checks under the companion writers' lock.
OSErr writeBack(OpenFile &file)
{
    QByteArray bytes;
    if (rsrcfork::serialize(file.toMap(), bytes) != rsrcfork::FormatError::None)
        return ioErr;
    bool existed = false;
    const forks::Status status = file.created ? forks::createResourceFork(file.path, bytes, existed)
                                              : forks::writeResourceFork(file.path, bytes);
    tCloseErrno = status == forks::Status::Ok ? 0 : errno;
    if (existed)
        return errFSForkExists;
    switch (status) {
    case forks::Status::Ok:
        return noErr;
    case forks::Status::Busy:
        return fBsyErr;
    default:
        return ioErr;
    }
}

} // namespace

void CloseResFile(ResFileRefNum refNum)
{
    const std::unique_ptr<OpenFile> file = takeOpenFile(refNum);
    if (!file)
        return;
    tCloseErrno = 0;
    if (file->changed || file->created) {
        // Out of memory while the fork is made into bytes: nothing was
        // written, and the file is closed all the same.
        try {
            tResError = writeBack(*file);
        } catch (...) {
            tResError = memFullErr;
        }
    }
    if (file->created)
        releasePendingFork(file->path);
}

namespace carbon {

void forgetCreatedFork(const QByteArray &path)
{
    if (claimPendingFork(path))
        releasePendingFork(path);
}

int closeErrno()
{
    if (tResError == memFullErr)
        return ENOMEM;
    return tResError == ioErr ? tCloseErrno : 0;
}

int openErrno()
{
    return tResError == ioErr ? tOpenErrno : 0;
}

void discardResFile(ResFileRefNum refNum)
{
    const std::unique_ptr<OpenFile> file = takeOpenFile(refNum);
    if (file && file->created)
        releasePendingFork(file->path);
}

} // namespace carbon

ResFileRefNum CurResFile()
{
    tResError = noErr;
    return tCurrentFile;
}

void UseResFile(ResFileRefNum refNum)
{
    if (refNum != 0) {
        const std::lock_guard guard(stateLock());
        if (!openFiles().count(refNum)) {
            tResError = resFNotFound;
            return;
        }
    }
    tCurrentFile = refNum;
    tResError = noErr;
}

OSErr ResError()
{
    return tResError;
}

ResourceCount Count1Types()
{
    const std::lock_guard guard(stateLock());
    const OpenFile *file = currentFile();
    if (!file)
        return 0;
    tResError = noErr;
    return ResourceCount(std::min<size_t>(file->types.size(), INT16_MAX));
}

void Get1IndType(ResType *type, ResourceIndex index)
{
    const std::lock_guard guard(stateLock());
    const OpenFile *file = currentFile();
    if (!file || !type)
        return;
    if (index < 1 || size_t(index) > file->types.size()) {
        tResError = resNotFound;
        return;
    }
    *type = file->types[size_t(index - 1)].code;
    tResError = noErr;
}

ResourceCount Count1Resources(ResType type)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return 0;
    tResError = noErr;
    const TypeEntry *t = file->findType(type);
    return t ? ResourceCount(std::min<size_t>(t->resources.size(), INT16_MAX)) : 0;
}

Handle Get1IndResource(ResType type, ResourceIndex index)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return nullptr;
    TypeEntry *t = file->findType(type);
    if (!t || index < 1 || size_t(index) > t->resources.size()) {
        tResError = resNotFound;
        return nullptr;
    }
    return loadHandle(tCurrentFile, t->resources[size_t(index - 1)].get());
}

namespace {

// The resource of the current file with this type and ID; null (with an
// error set) when there is none. Expects stateLock() to be held.
ResourceEntry *findResource(ResType type, ResID id)
{
    OpenFile *file = currentFile();
    if (!file)
        return nullptr;
    if (TypeEntry *t = file->findType(type))
        for (auto &entry : t->resources)
            if (entry->resource.id == id)
                return entry.get();
    tResError = resNotFound;
    return nullptr;
}

} // namespace

Handle Get1Resource(ResType type, ResID id)
{
    const std::lock_guard guard(stateLock());
    ResourceEntry *entry = findResource(type, id);
    return entry ? loadHandle(tCurrentFile, entry) : nullptr;
}

namespace {

// The resource's bytes as a read sees them: a loaded handle may hold changes
// not yet written, and its bytes count. Expects stateLock() to be held.
QByteArray currentBytes(ResourceEntry &entry)
{
    if (const Block *block = entry.handle ? findBlock(entry.handle) : nullptr)
        return QByteArray(block->bytes.data(), qsizetype(block->bytes.size()));
    return dataOf(entry);
}

} // namespace

QByteArray carbon::get1ResourceBytes(ResType type, ResID id)
{
    const std::lock_guard guard(stateLock());
    ResourceEntry *entry = findResource(type, id);
    if (!entry)
        return {};
    tResError = noErr;
    return currentBytes(*entry);
}

QByteArray carbon::get1IndResourceBytes(ResType type, int64_t index)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return {};
    TypeEntry *t = file->findType(type);
    if (!t || index < 0 || uint64_t(index) >= t->resources.size()) {
        tResError = resNotFound;
        return {};
    }
    tResError = noErr;
    return currentBytes(*t->resources[size_t(index)]);
}

QByteArray carbon::get1NamedResourceBytes(ResType type, const QByteArray &name)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return {};
    if (TypeEntry *t = file->findType(type))
        for (const auto &entry : t->resources)
            if (entry->resource.hasName && entry->resource.name == name) {
                tResError = noErr;
                return currentBytes(*entry);
            }
    tResError = resNotFound;
    return {};
}

std::vector<ResType> carbon::get1Types()
{
    const std::lock_guard guard(stateLock());
    std::vector<ResType> out;
    const OpenFile *file = currentFile();
    if (!file)
        return out;
    out.reserve(file->types.size());
    for (const TypeEntry &t : file->types)
        out.push_back(t.code);
    tResError = noErr;
    return out;
}

std::vector<carbon::ResourceSummary> carbon::get1Resources(ResType type)
{
    const std::lock_guard guard(stateLock());
    std::vector<ResourceSummary> out;
    OpenFile *file = currentFile();
    if (!file)
        return out;
    const TypeEntry *t = file->findType(type);
    if (!t) {
        tResError = resNotFound;
        return out;
    }
    out.reserve(t->resources.size());
    for (const auto &entry : t->resources) {
        const Block *block = entry->handle ? findBlock(entry->handle) : nullptr;
        out.push_back({entry->resource.id, entry->resource.hasName, entry->resource.name,
                       block ? int64_t(block->bytes.size()) : dataSizeOf(*entry)});
    }
    tResError = noErr;
    return out;
}

Handle Get1NamedResource(ResType type, ConstStr255Param name)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return nullptr;
    const QByteArray wanted = pascalBytes(name);
    if (TypeEntry *t = file->findType(type))
        for (auto &entry : t->resources)
            if (entry->resource.hasName && entry->resource.name == wanted)
                return loadHandle(tCurrentFile, entry.get());
    tResError = resNotFound;
    return nullptr;
}

void GetResInfo(Handle resource, ResID *id, ResType *type, Str255 name)
{
    const std::lock_guard guard(stateLock());
    const ResourceEntry *entry = resourceOf(resource, resNotFound);
    if (!entry)
        return;
    if (id)
        *id = entry->resource.id;
    if (type)
        *type = entry->type;
    if (name) {
        const QByteArray &bytes = entry->resource.name;
        name[0] = static_cast<unsigned char>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), name + 1);
    }
    tResError = noErr;
}

ResAttributes GetResAttrs(Handle resource)
{
    const std::lock_guard guard(stateLock());
    const ResourceEntry *entry = resourceOf(resource, resNotFound);
    if (!entry)
        return 0;
    tResError = noErr;
    return entry->resource.attributes;
}

void AddResource(Handle data, ResType type, ResID id, ConstStr255Param name)
{
    const std::lock_guard guard(stateLock());
    OpenFile *file = currentFile();
    if (!file)
        return;
    Block *block = findBlock(data);
    if (!block || block->resource || !file->writable) {
        tResError = addResFailed;
        return;
    }
    auto entry = std::make_unique<ResourceEntry>();
    entry->type = type;
    entry->resource.id = id;
    entry->resource.attributes = resChanged;
    // An empty name is no name, as the fork format stores it.
    entry->resource.name = pascalBytes(name);
    entry->resource.hasName = !entry->resource.name.isEmpty();
    entry->resource.data = QByteArray(block->bytes.data(), qsizetype(block->bytes.size()));

    // Added last in its type: when that type is the last one (or a new
    // type, added last), the resource is last in the map's order and the
    // extent grows by it alone; otherwise the map is measured again.
    TypeEntry *t = file->findType(type);
    const bool newType = !t;
    if (t && t->resources.size() >= 0x10000) {
        tResError = addResFailed;
        return;
    }
    const bool appended = !t || t == &file->types.back();
    if (!t) {
        file->types.push_back(TypeEntry{type, {}});
        t = &file->types.back();
    }
    t->resources.push_back(std::move(entry));
    Extent grown = file->extent;
    if (appended) {
        grown.types += newType;
        grown.append(t->resources.back()->resource, dataSizeOf(*t->resources.back()));
    } else {
        grown = file->measure();
    }
    if (!grown.fits()) {
        t->resources.pop_back();
        if (newType)
            file->types.pop_back();
        tResError = addResFailed;
        return;
    }
    file->extent = grown;
    ResourceEntry *added = t->resources.back().get();
    added->handle = data;
    block->resource = added;
    block->file = tCurrentFile;
    file->changed = true;
    tResError = noErr;
}

void WriteResource(Handle resource)
{
    const std::lock_guard guard(stateLock());
    ResourceEntry *entry = resourceOf(resource, resNotFound);
    if (!entry)
        return;
    const Block *block = findBlock(resource);
    const auto it = openFiles().find(block->file);
    if (it == openFiles().end()) {
        tResError = resFNotFound;
        return;
    }
    OpenFile &file = *it->second;
    const QByteArray bytes(block->bytes.data(), qsizetype(block->bytes.size()));
    if (bytes == dataOf(*entry)) {
        tResError = noErr;
        return;
    }
    if (!file.writable) {
        tResError = wrPermErr;
        return;
    }
    // Only the items after this one move: the last item's start moves with
    // them unless this is the last.
    const int64_t growth = bytes.size() - entry->resource.data.size();
    Extent grown = file.extent;
    grown.dataBytes += growth;
    if (!file.isLast(entry))
        grown.lastItemStart += growth;
    if (!grown.fits()) {
        tResError = addResFailed;
        return;
    }
    entry->resource.data = bytes;
    file.extent = grown;
    file.changed = true;
    tResError = noErr;
}

void ReleaseResource(Handle resource)
{
    const std::lock_guard guard(stateLock());
    ResourceEntry *entry = resourceOf(resource, resNotFound);
    if (!entry)
        return;
    entry->handle = nullptr;
    disposeBlock(resource);
    tResError = noErr;
}

void RemoveResource(Handle resource)
{
    const std::lock_guard guard(stateLock());
    ResourceEntry *entry = resourceOf(resource, rmvResFailed);
    if (!entry)
        return;
    Block *block = findBlock(resource);
    OpenFile *file = currentFile();
    if (!file || block->file != tCurrentFile) {
        tResError = rmvResFailed;
        return;
    }
    if (!file->writable) {
        tResError = wrPermErr;
        return;
    }
    TypeEntry *t = file->findType(entry->type);
    auto &list = t->resources;
    list.erase(std::find_if(list.begin(), list.end(),
                            [entry](const auto &e) { return e.get() == entry; }));
    if (list.empty())
        file->types.erase(file->types.begin() + (t - file->types.data()));
    file->extent = file->measure();
    // The handle lives on as an ordinary block; the caller disposes of it.
    block->resource = nullptr;
    block->file = 0;
    file->changed = true;
    tResError = noErr;
}
