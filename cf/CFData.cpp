/*
 * Wraps platform byte buffers: a QByteArray is copied in on construction, and Data copies the
 * whole buffer back out.
 */
#include "cf/CFData.h"

CFData::CFData(const QByteArray &block)
{
    Constructor(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(block.constData()), block.size()),
        true);
}

CFData::CFData(std::nullptr_t) {}

CFData::CFData(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

QByteArray CFData::Data() const
{
    if (!Reference())
        return QByteArray();
    const auto data = static_cast<CFDataRef>(Reference());
    const CFIndex length = CFDataGetLength(data);
    // An empty or negative length answers the empty block without reading the buffer.
    if (length <= 0)
        return QByteArray();
    // The range is 64-bit: no size limit below the platform's own.
    QByteArray block(length, Qt::Uninitialized);
    // The block can stay uninitialized because this call overwrites all length bytes.
    CFDataGetBytes(data, ::CFRangeMake(0, length), reinterpret_cast<UInt8 *>(block.data()));
    return block;
}

uint32_t CFData::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFDataGetTypeID());
    return id;
}

void CFData::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFData>(ref, true); });
}
