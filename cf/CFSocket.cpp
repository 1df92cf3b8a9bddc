/*
 * Builds local socket addresses and the fixed 24-byte signature record passed to the platform's
 * stream-pair call. A signature keeps its bytes in a QByteArray laid out at the offsets below: the
 * three integers at the front and the raw address reference at byte 16. It also keeps the address
 * wrapper in mAddress so that reference stays valid. Every getter reads back through Record, so a
 * default-constructed signature, which has no bytes, raises NilObjectException.
 */
#include "cf/CFSocket.h"

#include "corefoundation/CFStream.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace {

// Byte offsets inside the record; the static_asserts tie them to the platform structure, so a
// layout change stops the build.
constexpr int kFamilyOffset = 0;
constexpr int kTypeOffset = 4;
constexpr int kProtocolOffset = 8;
constexpr int kAddressOffset = 16;

// The record is the platform's signature structure, byte for byte.
static_assert(sizeof(CFSocketSignatureRecord) == CFSocketSignature::kRecordSize);
static_assert(offsetof(CFSocketSignatureRecord, socketType) == kTypeOffset);
static_assert(offsetof(CFSocketSignatureRecord, protocol) == kProtocolOffset);
static_assert(offsetof(CFSocketSignatureRecord, address) == kAddressOffset);

} // namespace

CFDataPtr CFSocket::UnixDomainAddress(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() > kMaxPathBytes)
        return nullptr;
    // One length byte, one family byte, the path and a trailing zero byte; for example "/tmp/s" (6
    // bytes) gives a 9-byte block with block[0] = 9, which the 107-byte limit keeps within one
    // byte.
    QByteArray block(bytes.size() + 3, '\0');
    block[0] = char(block.size());
    block[1] = char(AF_UNIX);
    std::memcpy(block.data() + 2, bytes.constData(), size_t(bytes.size()));
    return std::make_shared<CFData>(block);
}

CFSocketSignature::CFSocketSignature(int64_t protocolFamily, int64_t socketType, int64_t protocol,
                                     const CFDataPtr &address)
    : mAddress(address), mData(kRecordSize, '\0')
{
    const int32_t fields[] = {int32_t(protocolFamily), int32_t(socketType), int32_t(protocol)};
    std::memcpy(mData.data(), fields, sizeof fields);
    const CFTypeRef ref = IsNil(address) ? nullptr : address->Reference();
    // Only the pointer is copied, with no retain; bytes 12 to 15 stay zero as the gap.
    std::memcpy(mData.data() + kAddressOffset, &ref, sizeof ref);
}

CFSocketSignature::CFSocketSignature(const void *record)
{
    if (!record)
        throw NilObjectException();
    mData = QByteArray(static_cast<const char *>(record), kRecordSize);
    CFTypeRef ref = nullptr;
    std::memcpy(&ref, mData.constData() + kAddressOffset, sizeof ref);
    // The copied pointer is wrapped with owned false, as a borrowed reference, since the record
    // carries no count of its own.
    mAddress = std::make_shared<CFData>(ref, false);
}

// A stream socket: a signature with socket type 0 would open no socket.
CFSocketSignature::CFSocketSignature(const QString &path)
    : CFSocketSignature(AF_UNIX, SOCK_STREAM, 0, CFSocket::UnixDomainAddress(path))
{
}

const QByteArray &CFSocketSignature::Record() const
{
    if (mData.isEmpty())
        throw NilObjectException();
    return mData;
}

const void *CFSocketSignature::Reference() const
{
    return Record().constData();
}

int64_t CFSocketSignature::Field(int offset) const
{
    int32_t value = 0;
    // Read as signed 32-bit and widened, so a negative field keeps its sign.
    std::memcpy(&value, Record().constData() + offset, sizeof value);
    return value;
}

int64_t CFSocketSignature::protocolFamily() const
{
    return Field(kFamilyOffset);
}

int64_t CFSocketSignature::socketType() const
{
    return Field(kTypeOffset);
}

int64_t CFSocketSignature::protocol() const
{
    return Field(kProtocolOffset);
}

CFDataPtr CFSocketSignature::address() const
{
    // With no kept wrapper (a nil address at construction), the pointer stored in the record is
    // wrapped afresh on each call.
    if (!IsNil(mAddress))
        return mAddress;
    CFTypeRef ref = nullptr;
    std::memcpy(&ref, Record().constData() + kAddressOffset, sizeof ref);
    return std::make_shared<CFData>(ref, false);
}
