#pragma once
// The socket types the stream wrappers take: a native handle, the address
// builder of local (Unix-domain) sockets and the socket signature record.
#include "cf/CFData.h"

#include <QByteArray>

// A native socket (a file descriptor) in one 8-byte field.
struct CFSocketNativeHandle {
    int64_t handle = -1;
};

class CFSocket {
public:
    // The local-family socket address of a path in the record layout
    // (length byte, family 1, the UTF-8 path, a zero byte). nil for a path
    // too long for a socket address, which would wrap the length byte.
    static CFDataPtr UnixDomainAddress(const QString &path);
    // The longest path a socket address takes here.
    static constexpr int kMaxPathBytes = 107;
};

// The platform's 24-byte signature record: protocol family, socket type
// and protocol (signed 32-bit each, a 4-byte gap), then the address data
// reference, which the record does not retain; the signature keeps the
// address wrapper alive instead.
class CFSocketSignature;
using CFSocketSignaturePtr = std::shared_ptr<CFSocketSignature>;

class CFSocketSignature {
public:
    // No record until another constructor runs.
    CFSocketSignature() = default;
    CFSocketSignature(int64_t protocolFamily, int64_t socketType, int64_t protocol,
                      const CFDataPtr &address);
    // A copy of the record at `record` (24 bytes).
    explicit CFSocketSignature(const void *record);
    // A local stream socket at path.
    explicit CFSocketSignature(const QString &path);

    // The address of the record; NilObjectException without one (as the
    // getters below).
    const void *Reference() const;
    CFDataPtr address() const;
    int64_t protocol() const;
    int64_t protocolFamily() const;
    int64_t socketType() const;

    static constexpr int kRecordSize = 24;

private:
    const QByteArray &Record() const;
    int64_t Field(int offset) const;

    CFDataPtr mAddress;
    QByteArray mData;
};
