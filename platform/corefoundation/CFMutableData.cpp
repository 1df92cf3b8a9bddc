/*
 * Implements changes to CFData objects flagged mutable. Every mutator first passes through
 * mutableOf, which rejects immutable data, and then checks the resulting length with fits. A
 * refused change returns without touching the bytes.
 */
#include "corefoundation/CFMutableData.h"

#include "corefoundation/CFRuntime.h"

#include <algorithm>
#include <limits>

namespace {

cfrt::Data *mutableOf(CFMutableDataRef ref)
{
    cfrt::Data *d = cfrt::cast<cfrt::Data>(ref, CFDataGetTypeID());
    return d && d->isMutable ? d : nullptr;
}

bool fits(const cfrt::Data &d, CFIndex length)
{
    // Capacity 0 places no limit; capacity 8 accepts a length of 8 but not 9.
    return length >= 0 && (d.capacity == 0 || length <= d.capacity);
}

bool inside(const cfrt::Data &d, CFRange range)
{
    // Written as a subtraction so that location plus length cannot overflow. With 10 bytes, the
    // range {8, 3} is refused because 3 > 10 - 8.
    return range.location >= 0 && range.length >= 0 && range.location <= d.bytes.size() &&
           range.length <= d.bytes.size() - range.location;
}

CFMutableDataRef makeMutable(CFIndex capacity, QByteArray bytes)
{
    // The initial bytes must also fit, so copying 10 bytes into capacity 4 gives NULL.
    if (capacity < 0 || (capacity > 0 && bytes.size() > capacity))
        return nullptr;
    auto *d = cfrt::create<cfrt::Data>(std::move(bytes));
    d->isMutable = true;
    d->capacity = capacity;
    return cfrt::toRef<CFMutableDataRef>(d);
}

} // namespace

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
{
    return makeMutable(capacity, QByteArray());
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData)
{
    const cfrt::Data *d = cfrt::cast<cfrt::Data>(theData, CFDataGetTypeID());
    return d ? makeMutable(capacity, d->bytes) : nullptr;
}

UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData)
{
    cfrt::Data *d = mutableOf(theData);
    return d ? reinterpret_cast<UInt8 *>(d->bytes.data()) : nullptr;
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length)
{
    cfrt::Data *d = mutableOf(theData);
    if (!d || !fits(*d, length))
        return;
    const qsizetype old = d->bytes.size();
    d->bytes.resize(length);
    // resize leaves newly added bytes unspecified, hence the explicit zero fill.
    if (length > old)
        std::fill(d->bytes.begin() + old, d->bytes.end(), '\0');
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength)
{
    cfrt::Data *d = mutableOf(theData);
    // The guard keeps size plus extraLength from overflowing CFIndex; CFDataSetLength then applies
    // the capacity.
    if (d && extraLength > 0 &&
        extraLength <= std::numeric_limits<CFIndex>::max() - d->bytes.size())
        CFDataSetLength(theData, d->bytes.size() + extraLength);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length)
{
    cfrt::Data *d = mutableOf(theData);
    if (d && bytes && length > 0 && fits(*d, d->bytes.size() + length))
        d->bytes.append(reinterpret_cast<const char *>(bytes), length);
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes,
                        CFIndex newLength)
{
    cfrt::Data *d = mutableOf(theData);
    // The final size is checked. With 10 bytes and capacity 12, replacing {2, 3} with 6 bytes
    // gives 13, so the change is refused.
    if (!d || !inside(*d, range) || newLength < 0 || (newLength > 0 && !newBytes) ||
        !fits(*d, d->bytes.size() - range.length + newLength))
        return;
    d->bytes.replace(range.location, range.length,
                     QByteArrayView(reinterpret_cast<const char *>(newBytes), newLength));
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range)
{
    CFDataReplaceBytes(theData, range, nullptr, 0);
}
