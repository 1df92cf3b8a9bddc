#pragma once
// Property lists: trees of strings, numbers, Booleans, dates, data, arrays
// and dictionaries with string keys. Parsing reads the XML and the binary
// ("bplist00") formats; writing produces either. Hostile input is refused:
// nesting deeper than 512 levels or more than 2^20 object references (an
// object shared by many places counts at each), more than 16 MiB, object
// references that form cycles or point outside the file, XML that declares
// entities, and objects that would take more memory than 64 MiB plus 8 bytes
// for each byte of input (counted as they are made, objects that overlap in
// the file included).
// An immutable result holds each object of the input once, however many
// places refer to it; mutable results copy objects to every place, within
// the same budget. XML cannot share, so a list that shares much may be
// refused as XML while binary writes it; XML holds dates of the years 1 to
// 9999 only.
#include "corefoundation/CFData.h"
#include "corefoundation/CFError.h"
#include "corefoundation/CFStream.h"

using CFPropertyListMutabilityOptions = CFOptionFlags;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

using CFPropertyListFormat = CFIndex;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1, // neither read nor written here
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// Error codes of the Cocoa domain used for property lists.
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListWriteStreamError = 3851,
    kCFPropertyListWriteInvalidError = 3852,
};

// The value, or NULL with a message in *errorString (owned by the caller;
// NULL allowed).
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString);
// The value and the format it was in, or NULL with an error (Cocoa domain,
// code 3840, the message as its description).
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error);
CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat *format, CFErrorRef *error);

// The encoded list, or NULL with an error (code 3852) for a value that is
// no property list or a format that is not written.
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef *error);
// Writes the encoded list to an open stream at its position; the number of
// bytes written, 0 on failure with an error (3851 for the stream).
CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags options, CFErrorRef *error);
// The same with the message as a string (owned by the caller).
CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef *errorString);

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
// A copy of the whole tree with the given mutability.
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                               CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
