#pragma once
// URLs: the URL's own text (RFC 3986) and an optional base URL it is
// relative to. File URLs made from paths percent-encode the path's raw
// bytes, so any file name survives the trip path -> URL -> path.
#include "corefoundation/CFString.h"

#include <QByteArray>

using CFURLRef = const struct __CFURL *;

using CFURLPathStyle = CFIndex;
enum : CFURLPathStyle {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2, // not supported: creation gives NULL
};

struct FSRef;

CFTypeID CFURLGetTypeID();

// NULL for a NULL string or text that is not a valid URL (characters URLs
// may not hold, a "%" not followed by two hex digits, a malformed scheme).
// An absolute text ignores the base.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
// A path (UTF-8 for POSIX style; "Volume:folder:name" for HFS style, whose
// volume name stands for the root). A relative path is relative to the
// current folder, which becomes the base.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
// The same from raw path bytes (no encoding assumed).
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
// The URL of the file an FSRef stands for; NULL when no resolver for file
// references is installed or the reference stands for nothing.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef *fsRef);

// The decoded path bytes of a file URL (or a relative URL), without a
// trailing "/", NUL-terminated. False when the URL is no file URL, names a
// host other than "" or "localhost", holds an escaped NUL ("%00") in its
// path, or when the buffer is too small.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer,
                                         CFIndex maxBufLen);
// The same path as a string (POSIX style only); NULL when not UTF-8.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);

// Get rule: not retained for the caller.
CFStringRef CFURLGetString(CFURLRef anURL);
CFURLRef CFURLGetBaseURL(CFURLRef anURL);

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory);

Boolean CFURLCanBeDecomposed(CFURLRef anURL);
// Components of the absolute URL; NULL when absent. Host, user and password
// have their percent escapes replaced.
CFStringRef CFURLCopyScheme(CFURLRef anURL);
CFStringRef CFURLCopyNetLocation(CFURLRef anURL);
CFStringRef CFURLCopyHostName(CFURLRef anURL);
CFStringRef CFURLCopyUserName(CFURLRef anURL);
CFStringRef CFURLCopyPassword(CFURLRef anURL);
// The query of the URL's own text; escapes are replaced except for the
// characters listed (NULL: all stay escaped).
CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
// -1 without a port.
SInt32 CFURLGetPortNumber(CFURLRef anURL);

namespace cfrt {
// Installed by the File Manager stand-in: the path bytes an FSRef stands for.
using FSRefResolver = QByteArray (*)(const FSRef *ref);
void setFSRefResolver(FSRefResolver resolver);
} // namespace cfrt
