#pragma once
// Base types and the object calls every CoreFoundation value answers:
// reference counting, type ids, equality, hashing and descriptions.
// Objects are opaque; code outside this library reaches them only through
// these functions.
#include <cstdint>

using Boolean = unsigned char;
using UInt8 = uint8_t;
using SInt8 = int8_t;
using UInt16 = uint16_t;
using SInt16 = int16_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;
using UInt64 = uint64_t;
using SInt64 = int64_t;
using Float32 = float;
using Float64 = double;
using UniChar = uint16_t;

using CFIndex = long;
using CFTypeID = unsigned long;
using CFHashCode = unsigned long;
using CFOptionFlags = unsigned long;

using CFTypeRef = const void *;
using CFAllocatorRef = const struct __CFAllocator *;
using CFStringRef = const struct __CFString *;
using CFMutableStringRef = struct __CFString *;
using CFNullRef = const struct __CFNull *;
using CFPropertyListRef = CFTypeRef;

// Every allocator is the default one; the argument is accepted for the
// standard signatures and otherwise ignored.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

inline constexpr CFIndex kCFNotFound = -1;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    return CFRange{location, length};
}

enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// NULL crashes the real platform's CFRetain, CFRelease, CFGetTypeID, CFEqual
// and CFHash. Here they ignore it (the results below), or, when the
// environment variable TARVELO_CF_STRICT is 1 (test programs set it), stop
// the process with a message naming the call.

// Reference counting. Counts are atomic, so objects may be retained and
// released on any thread. The shared constants (Booleans, null, special
// numbers, constant strings, system bundles) are immortal: retaining and
// releasing them changes nothing. Freeing an object frees what it holds
// without nesting, so a list of any depth is freed.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
// The count of an immortal object is kCFImmortalRetainCount; NULL gives 0.
CFIndex CFGetRetainCount(CFTypeRef cf);
inline constexpr CFIndex kCFImmortalRetainCount = 0x0FFFFFFFFFFFFFFF;

// Type ids are small positive numbers handed out once per process; 0 is no
// type (NULL has it).
CFTypeID CFGetTypeID(CFTypeRef cf);
// The type's name ("CFString", "CFNumber", ...), a new string owned by the
// caller; NULL for an unknown id.
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);

// Value equality; false when either side is NULL or the types differ.
// Collections compare each pair of values they reach once, so shared and
// self-holding contents are compared in bounded time.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// Equal objects hash alike. 0 for NULL.
CFHashCode CFHash(CFTypeRef cf);
// A readable description, a new string owned by the caller; NULL for NULL.
// Past 100,000 values the rest of a collection's values are elided ("..."),
// and the text ends ("...") past about a million characters, however much
// the values share. Lists of any depth are described, compared and freed
// without recursion.
CFStringRef CFCopyDescription(CFTypeRef cf);
// Writes the description to the standard error stream.
void CFShow(CFTypeRef obj);

// The null object: one immortal instance.
CFTypeID CFNullGetTypeID();
extern const CFNullRef kCFNull;
