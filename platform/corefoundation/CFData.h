#pragma once
// Immutable byte buffers.
#include "corefoundation/CFBase.h"

using CFDataRef = const struct __CFData *;
using CFMutableDataRef = struct __CFData *;

CFTypeID CFDataGetTypeID();
// Copies length bytes; NULL for a negative length (or NULL bytes with a
// positive length).
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
const UInt8 *CFDataGetBytePtr(CFDataRef theData);
// Copies the bytes of range; a range outside the data copies nothing.
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);
