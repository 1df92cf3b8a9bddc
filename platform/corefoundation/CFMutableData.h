#pragma once
// Mutable byte buffers. A capacity of 0 means no limit; a change that would
// pass the capacity, a range outside the data, or any change of an
// immutable data object is refused and leaves the bytes as they were.
#include "corefoundation/CFData.h"

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                         CFDataRef theData);

// NULL for immutable data.
UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData);
// Grows with zero bytes or cuts.
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength);
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes,
                        CFIndex newLength);
void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);
