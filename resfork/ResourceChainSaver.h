#pragma once
// Scope guards for the current resource file: each restores, when it ends,
// the file that was current when it was made. The current file belongs to
// the calling thread, so guards on different threads never disturb each
// other.
#include "carbon/MacTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ResourceForkReplacement {

class ResourceChainSaver {
public:
    ResourceChainSaver();
    virtual ~ResourceChainSaver();
    ResourceChainSaver(const ResourceChainSaver &) = delete;
    ResourceChainSaver &operator=(const ResourceChainSaver &) = delete;

    static int64_t CurResFile();

private:
    int64_t mPrevResFile;
};

class ResourceAccessor : public ResourceChainSaver {
public:
    ResourceAccessor() = default;
    // Makes the file current while the guard lives; 0 changes nothing.
    explicit ResourceAccessor(int64_t resFile);
};

// Also fetches one resource of the file and releases it when it ends.
class ResourceItem : public ResourceAccessor {
public:
    ResourceItem() = default;
    explicit ResourceItem(int64_t resFile) : ResourceAccessor(resFile) {}
    ~ResourceItem() override;

    // The resource by ID (narrowed to 16 bits, so 65535 is -1), by 0-based
    // position among the resources of the type, or by name (raw bytes).
    static ResourceItem ByID(int64_t resFile, const QString &type, int64_t id);
    static ResourceItem ByIndex(int64_t resFile, const QString &type, int64_t index);
    static ResourceItem ByName(int64_t resFile, const QString &type, const QByteArray &name);

    // The resource's handle; null when nothing was found.
    ::Handle Handle() const { return mHdl; }
    // Hands the handle over to the caller, who then owns it: for a handle
    // that stopped being a resource (RemoveResource).
    ::Handle TakeHandle();

protected:
    // A non-empty name wins over an index of 0 or more, which wins over the
    // ID. File 0 looks nothing up.
    ResourceItem(int64_t resFile, const QString &type, int64_t id, int64_t index,
                 const QByteArray &name);

private:
    ::Handle mHdl = nullptr;
};

// Shared conversions of the resource calls.
// A type text as an OSType: its first four bytes (Mac Roman), first
// character most significant, missing bytes zero.
ResType toResType(const QString &type);
// An ID or a 1-based index as the platform's signed 16-bit value.
int16_t lowSixteenBits(int64_t value);
// A name as a Str255 (length byte, then the bytes); false when longer than
// 255 bytes.
bool toStr255(const QByteArray &name, Str255 out);

} // namespace ResourceForkReplacement
