#pragma once
// Byte streams: read and write streams on files, on the caller's memory and
// on sockets. Calls are synchronous (a read waits for data). A write stream
// on a file writes only a regular file (never through a symlink in the last
// path component, never into a FIFO or device); unless it appends, it
// replaces the file in one step when it closes, so a failed or interrupted
// write leaves the file as it was (see cfstream::fileWriter). A write to a
// socket or pipe whose reader is gone fails with an error instead of raising
// SIGPIPE.
#include "corefoundation/CFData.h"
#include "corefoundation/CFError.h"
#include "corefoundation/CFURL.h"

using CFReadStreamRef = struct __CFReadStream *;
using CFWriteStreamRef = struct __CFWriteStream *;

using CFStreamStatus = CFIndex;
enum : CFStreamStatus {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7,
};

// Given as the bytes' deallocator: the stream never frees the caller's
// bytes (this library frees them in no case).
extern const CFAllocatorRef kCFAllocatorNull;

// CoreFoundation calls these two types CFSocketNativeHandle and
// CFSocketSignature; here those names belong to the wrapper classes of the
// same values, so the platform's types carry a suffix.
using CFSocketNativeHandleValue = int;

// A socket to connect to. The address is in the BSD layout: a length byte,
// the family byte, then the family's fields (local: the path and a NUL;
// IPv4: port and address, network order).
struct CFSocketSignatureRecord {
    SInt32 protocolFamily;
    SInt32 socketType;
    SInt32 protocol;
    CFDataRef address;
};

// Property names, compared by value: "kCFStreamPropertyAppendToFile" (a
// Boolean, set before opening a file write stream), "...FileCurrentOffset"
// (a number), "...DataWritten" (the data of a memory write stream),
// "...SocketNativeHandle" (data holding the descriptor),
// "...SocketRemoteHostName", "...SocketRemotePortNumber"; and this
// library's own "TarveloStreamPropertyReplaceEmptyFileOnly" (a Boolean, set
// before opening a file write stream: it then replaces only the existing
// file, and only while that file is empty, so a file that got its contents
// from elsewhere meanwhile is kept).

CFTypeID CFReadStreamGetTypeID();
CFTypeID CFWriteStreamGetTypeID();

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8 *bytes,
                                                  CFIndex length, CFAllocatorRef bytesDeallocator);
CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
// Writes into the caller's buffer; the stream is at its end when it is full.
CFWriteStreamRef CFWriteStreamCreateWithBuffer(CFAllocatorRef alloc, UInt8 *buffer,
                                               CFIndex bufferCapacity);

// The caller keeps the native socket: closing the streams does not close it.
void CFStreamCreatePairWithSocket(CFAllocatorRef alloc, CFSocketNativeHandleValue sock,
                                  CFReadStreamRef *readStream, CFWriteStreamRef *writeStream);
// Connects when the first stream opens; the socket is closed when both
// streams are gone.
void CFStreamCreatePairWithSocketToHost(CFAllocatorRef alloc, CFStringRef host, UInt32 port,
                                        CFReadStreamRef *readStream, CFWriteStreamRef *writeStream);
void CFStreamCreatePairWithPeerSocketSignature(CFAllocatorRef alloc,
                                               const CFSocketSignatureRecord *signature,
                                               CFReadStreamRef *readStream,
                                               CFWriteStreamRef *writeStream);

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
// A POSIX-domain error after a failure; NULL otherwise.
CFErrorRef CFReadStreamCopyError(CFReadStreamRef stream);
CFErrorRef CFWriteStreamCopyError(CFWriteStreamRef stream);

Boolean CFReadStreamOpen(CFReadStreamRef stream);
Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
void CFReadStreamClose(CFReadStreamRef stream);
// A file write stream that cannot put the new file in place is left in the
// error status (CFWriteStreamCopyError tells why) instead of closed.
void CFWriteStreamClose(CFWriteStreamRef stream);
// Ends the stream without putting anything in place: a file being replaced
// keeps its old contents (its temporary file goes), any other stream is
// closed. A writer that must replace its file only on its success path
// discards on every other.
void CFWriteStreamDiscard(CFWriteStreamRef stream);

// Bytes read: 0 at the end, -1 on error or when the stream is not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8 *buffer, CFIndex bufferLength);
// Bytes written: 0 when a memory buffer is full, -1 on error.
CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8 *buffer, CFIndex bufferLength);
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);
Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);

// Copy rule: a new reference, or NULL when the stream has no such property.
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef propertyName);
CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStringRef propertyName);
Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef propertyName,
                                CFTypeRef propertyValue);
Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef propertyName,
                                 CFTypeRef propertyValue);
