/*
 * Backs each handle with a Block in one map keyed by the handle, so every call can refuse a handle
 * the map does not hold. A handle is the address of its Block's master pointer, which is pointed
 * at the block's bytes again after every resize. The public calls take the shared state lock
 * before using the map, and leave their result in a per-thread code that MemError returns.
 */
#include "MemoryManager.h"

#include "HandleTable.h"

#include <exception>
#include <memory>
#include <unordered_map>

namespace carbon::detail {

namespace {
thread_local OSErr tMemError = noErr;
} // namespace

std::unordered_map<Handle, std::unique_ptr<Block>> &blocks()
{
    static std::unordered_map<Handle, std::unique_ptr<Block>> table;
    return table;
}

std::mutex &stateLock()
{
    static std::mutex lock;
    return lock;
}

Block *findBlock(Handle h)
{
    const auto it = blocks().find(h);
    return it == blocks().end() ? nullptr : it->second.get();
}

Handle newBlock(const char *data, Size size)
{
    // Out of memory is a null handle, as MemError tells it, never an
    // exception: callers check for null.
    try {
        auto block = std::make_unique<Block>();
        if (data)
            block->bytes.assign(data, data + size);
        else
            block->bytes.resize(size_t(size));
        block->master = block->bytes.data();
        // The handle is the address of the Block's master field, and the map owns the Block
        // through a unique_ptr, so a rehash moves the pointer and never the Block; the handle
        // stays valid until disposal.
        Handle h = &block->master;
        blocks().emplace(h, std::move(block));
        return h;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void disposeBlock(Handle h)
{
    blocks().erase(h);
}

void setMemError(OSErr error)
{
    tMemError = error;
}

} // namespace carbon::detail

using namespace carbon::detail;

Handle NewHandle(Size byteCount)
{
    // Refused before the size becomes size_t, where a negative count would turn into a huge one.
    if (byteCount < 0) {
        setMemError(paramErr);
        return nullptr;
    }
    const std::lock_guard guard(stateLock());
    Handle h = newBlock(nullptr, byteCount);
    setMemError(h ? noErr : memFullErr);
    return h;
}

void DisposeHandle(Handle h)
{
    const std::lock_guard guard(stateLock());
    Block *block = findBlock(h);
    // A resource's handle belongs to its file: ReleaseResource frees it.
    if (!block || block->resource) {
        setMemError(nilHandleErr);
        return;
    }
    disposeBlock(h);
    setMemError(noErr);
}

Size GetHandleSize(Handle h)
{
    const std::lock_guard guard(stateLock());
    const Block *block = findBlock(h);
    setMemError(block ? noErr : nilHandleErr);
    return block ? Size(block->bytes.size()) : 0;
}

void SetHandleSize(Handle h, Size newSize)
{
    const std::lock_guard guard(stateLock());
    Block *block = findBlock(h);
    if (!block || newSize < 0) {
        setMemError(block ? OSErr(paramErr) : OSErr(nilHandleErr));
        return;
    }
    try {
        block->bytes.resize(size_t(newSize));
    } catch (const std::exception &) {
        setMemError(memFullErr);
        return;
    }
    // resize may move the bytes, so master is updated and *h sees the new place; when resize
    // throws, the vector keeps its old bytes and master needs no change.
    block->master = block->bytes.data();
    setMemError(noErr);
}

OSErr MemError()
{
    return tMemError;
}

size_t carbon::liveHandleCount()
{
    const std::lock_guard guard(stateLock());
    return blocks().size();
}
