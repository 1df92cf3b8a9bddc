#pragma once
// Platform byte buffers, exchanged as QByteArray (the framework's
// MemoryBlock).
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

#include <QByteArray>

class CFData;
using CFDataPtr = std::shared_ptr<CFData>;

class CFData : public CFType, public CFPropertyList {
public:
    // A copy of the bytes; an empty block gives an empty (non-NULL) object.
    explicit CFData(const QByteArray &block);
    // The nil block: the wrapper holds NULL.
    explicit CFData(std::nullptr_t);
    CFData(CFTypeRef ref, bool owned);

    // A copy of every byte; empty for NULL.
    QByteArray Data() const;

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    QVariant VariantValue() const override { return QVariant(Data()); }

protected:
    CFData() = default;
    uint32_t ClassIDEvent() const override { return ClassID(); }
};

namespace CoreFoundation {
// The platform's range of two signed 64-bit fields.
inline ::CFRange CFRangeMake(int32_t location, int32_t length)
{
    return ::CFRange{location, length};
}
} // namespace CoreFoundation
