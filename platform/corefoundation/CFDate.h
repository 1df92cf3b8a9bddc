#pragma once
// Dates: absolute time is seconds since 2001-01-01 00:00:00 GMT.
#include "corefoundation/CFBase.h"

using CFTimeInterval = double;
using CFAbsoluteTime = CFTimeInterval;
using CFDateRef = const struct __CFDate *;

// Seconds from 1904-01-01 to 2001-01-01 (both 00:00 GMT), and from
// 1970-01-01 to 2001-01-01.
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1904;
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;

CFAbsoluteTime CFAbsoluteTimeGetCurrent();

CFTypeID CFDateGetTypeID();
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate);
CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *context);
