#pragma once
// Immutable Unicode strings (UTF-16 code units, as CoreFoundation counts
// them). A string may hold NUL characters. Creation from bytes validates the
// bytes strictly: invalid input gives NULL, never a replaced character.
#include "corefoundation/CFBase.h"

using CFStringEncoding = UInt32;

enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100, // UTF-16, host order unless a BOM says otherwise
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingInvalidId = 0xFFFFFFFFU,
};

enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareNonliteral = 16,
};

CFTypeID CFStringGetTypeID();

// isExternalRepresentation: the bytes may start with a byte order mark,
// which is then consumed (UTF-8 and UTF-16). Returns NULL for bytes that are
// not valid in the encoding, a negative length or an unknown encoding.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// A NUL-terminated C string.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                         CFIndex numChars);
// An immutable copy; an immutable source is returned retained.
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);

CFIndex CFStringGetLength(CFStringRef theString);
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer);

// Converts the characters of range into buffer (or only measures when
// buffer is NULL). Stops at the first character the encoding cannot hold
// when lossByte is 0, otherwise writes lossByte for it; stops before a
// character that would not fit in maxBufLen. Returns the number of
// characters converted; *usedBufLen gets the bytes written.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen);
// The whole string plus a terminating NUL; false when it does not fit or a
// character cannot be encoded.
Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// No internal buffer is ever exposed: always NULL (callers fall back to
// CFStringGetCString, as the API allows).
const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// Bytes needed at most for length UTF-16 units; kCFNotFound on overflow.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFOptionFlags compareOptions);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);

// A constant string: immortal and interned, so equal literals give the same
// object. The literal is UTF-8.
CFStringRef CFStringMakeConstantString(const char *cStr);
#define CFSTR(cStr) CFStringMakeConstantString("" cStr "")
