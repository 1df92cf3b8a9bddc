#pragma once
// Growable platform byte buffers, changed in place. The changing operations
// do nothing on a wrapper of immutable data or of NULL, and ranges outside
// the data change nothing.
#include "cf/CFData.h"

class CFMutableData;
using CFMutableDataPtr = std::shared_ptr<CFMutableData>;

class CFMutableData : public CFData {
public:
    // Empty, without a size limit.
    CFMutableData();
    // A mutable copy of the bytes (the block constructor of CFData would
    // make an immutable value).
    explicit CFMutableData(const QByteArray &block);
    // A mutable copy of source; empty for nil or a wrapper of NULL.
    explicit CFMutableData(const CFDataPtr &source);
    CFMutableData(CFTypeRef ref, bool owned);

    // Nothing for a NULL address.
    void Append(const void *bytes, int64_t length);
    // The text's bytes as stored (UTF-8), without a terminating zero.
    void Append(const QString &text);
    void Delete(int64_t start, int64_t length);
    // A NULL address removes the range.
    void Replace(int64_t start, int64_t length, const void *bytes, int64_t newLength);

    static void RegisterWithFactory();

private:
    CFMutableDataRef MutableRef() const;
};
