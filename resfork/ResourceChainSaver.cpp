/*
 * Implements the resource-file guards and the shared conversions: the saver records the current
 * file when it is made and restores it when it ends, the accessor then switches to its own file,
 * and the item looks up one resource of that file only (the Get1 calls) and releases it when it
 * ends unless the handle was taken.
 */
#include "ResourceChainSaver.h"

#include "Helpers.h"
#include "carbon/ResourceManager.h"

#include <algorithm>

namespace ResourceForkReplacement {

ResType toResType(const QString &type)
{
    return Helpers::Str4ToInt(type);
}

int16_t lowSixteenBits(int64_t value)
{
    // Keeps the low 16 bits as two's complement: 65535 gives -1, 65536 gives 0, and -2 stays -2.
    return int16_t(uint16_t(uint64_t(value) & 0xFFFF));
}

bool toStr255(const QByteArray &name, Str255 out)
{
    if (name.size() > 255)
        return false;
    // A name of exactly 255 bytes still fits: its length goes in the first byte and its bytes
    // follow.
    out[0] = static_cast<unsigned char>(name.size());
    std::copy(name.begin(), name.end(), out + 1);
    return true;
}

// The base is built before any ResourceAccessor body switches files, so the file saved here is
// always the caller's.
ResourceChainSaver::ResourceChainSaver() : mPrevResFile(CurResFile()) {}

ResourceChainSaver::~ResourceChainSaver()
{
    ::UseResFile(ResFileRefNum(mPrevResFile));
}

int64_t ResourceChainSaver::CurResFile()
{
    return ::CurResFile();
}

ResourceAccessor::ResourceAccessor(int64_t resFile)
{
    if (resFile != 0)
        ::UseResFile(ResFileRefNum(resFile));
}

ResourceItem::ResourceItem(int64_t resFile, const QString &type, int64_t id, int64_t index,
                           const QByteArray &name)
    : ResourceAccessor(resFile)
{
    if (resFile == 0)
        return;
    const ResType code = toResType(type);
    if (!name.isEmpty()) {
        Str255 pascal;
        // A name longer than 255 bytes leaves the handle null, as if nothing had been found.
        if (toStr255(name, pascal))
            mHdl = ::Get1NamedResource(code, pascal);
    } else if (index >= 0) {
        // Positions are 0-based here but 1-based for Get1IndResource: position 0 asks for resource
        // 1.
        mHdl = ::Get1IndResource(code, lowSixteenBits(index + 1));
    } else {
        mHdl = ::Get1Resource(code, lowSixteenBits(id));
    }
}

ResourceItem::~ResourceItem()
{
    if (mHdl)
        ::ReleaseResource(mHdl);
}

ResourceItem ResourceItem::ByID(int64_t resFile, const QString &type, int64_t id)
{
    return ResourceItem(resFile, type, id, -1, QByteArray());
}

ResourceItem ResourceItem::ByIndex(int64_t resFile, const QString &type, int64_t index)
{
    return ResourceItem(resFile, type, 0, index, QByteArray());
}

ResourceItem ResourceItem::ByName(int64_t resFile, const QString &type, const QByteArray &name)
{
    return ResourceItem(resFile, type, 0, -1, name);
}

::Handle ResourceItem::TakeHandle()
{
    ::Handle h = mHdl;
    // Once the handle has been taken, the destructor releases nothing.
    mHdl = nullptr;
    return h;
}

} // namespace ResourceForkReplacement
