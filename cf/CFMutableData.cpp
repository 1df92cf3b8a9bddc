/*
 * Wraps growable platform byte buffers. The constructors make or copy a mutable buffer, and
 * Append, Delete and Replace change it in place through MutableRef. MutableRef only casts the held
 * reference, so these calls also run on immutable data and leave the refusal to the platform. A
 * NULL reference makes each call return without acting.
 */
#include "cf/CFMutableData.h"

#include "corefoundation/CFMutableData.h"

CFMutableData::CFMutableData()
{
    Constructor(CFDataCreateMutable(nullptr, 0), true);
}

// Delegates to the empty constructor first, so the bytes go into a buffer without a size limit.
CFMutableData::CFMutableData(const QByteArray &block) : CFMutableData()
{
    Append(block.constData(), block.size());
}

CFMutableData::CFMutableData(const CFDataPtr &source)
{
    // A nil wrapper and a wrapper of NULL both fall back to a new empty buffer instead of holding
    // NULL.
    const CFTypeRef from = IsNil(source) ? nullptr : source->Reference();
    Constructor(from ? CFDataCreateMutableCopy(nullptr, 0, static_cast<CFDataRef>(from))
                     : CFDataCreateMutable(nullptr, 0),
                true);
}

CFMutableData::CFMutableData(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFMutableDataRef CFMutableData::MutableRef() const
{
    // The platform refuses to change an immutable value, so no test here.
    const CFTypeRef ref = Reference();
    return static_cast<CFMutableDataRef>(const_cast<void *>(ref));
}

void CFMutableData::Append(const void *bytes, int64_t length)
{
    if (const CFMutableDataRef data = MutableRef(); data && bytes)
        CFDataAppendBytes(data, static_cast<const UInt8 *>(bytes), length);
}

void CFMutableData::Append(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty())
        Append(bytes.constData(), bytes.size());
}

void CFMutableData::Delete(int64_t start, int64_t length)
{
    if (const CFMutableDataRef data = MutableRef())
        CFDataDeleteBytes(data, ::CFRangeMake(start, length));
}

void CFMutableData::Replace(int64_t start, int64_t length, const void *bytes, int64_t newLength)
{
    const CFMutableDataRef data = MutableRef();
    if (!data)
        return;
    // A NULL source address turns the replacement into a deletion of the range rather than passing
    // NULL to the platform.
    if (!bytes) {
        Delete(start, length);
        return;
    }
    CFDataReplaceBytes(data, ::CFRangeMake(start, length), static_cast<const UInt8 *>(bytes),
                       newLength);
}

void CFMutableData::RegisterWithFactory()
{
    RegisterClass(ClassID(), 2, [](CFTypeRef ref) -> CFTypePtr {
        return std::make_shared<CFMutableData>(ref, true);
    });
}
