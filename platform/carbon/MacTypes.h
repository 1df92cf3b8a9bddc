#pragma once
// The scalar types, handles and result codes of the classic Mac OS
// Resource, File and Memory Managers, as this stand-in provides them.
#include "corefoundation/CFBase.h" // the shared scalar types: UInt8, Boolean, UniChar...

#include <cstdint>

using OSErr = int16_t;
using OSType = uint32_t;
using ResType = uint32_t;
using ResID = int16_t;
using ResAttributes = int16_t;
using ResFileRefNum = int16_t;
using ResourceIndex = int16_t;
using ResourceCount = int16_t;
using UniCharCount = unsigned long;
using Size = long;
using Ptr = char *;
using Handle = Ptr *;
using Str255 = unsigned char[256];
using StringPtr = unsigned char *;
using ConstStr255Param = const unsigned char *;

// An opaque file reference of 80 bytes.
struct FSRef {
    UInt8 hidden[80];
};
static_assert(sizeof(FSRef) == 80);

// A fork name: a 16-bit length, then up to 255 UTF-16 code units.
struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};
static_assert(sizeof(HFSUniStr255) == 512);

// Result codes.
enum : OSErr {
    noErr = 0,
    ioErr = -36,
    eofErr = -39,
    fnfErr = -43,
    fBsyErr = -47,
    paramErr = -50,
    permErr = -54,
    wrPermErr = -61,
    memFullErr = -108,
    nilHandleErr = -109,
    resNotFound = -192,
    resFNotFound = -193,
    addResFailed = -194,
    rmvResFailed = -196,
    resAttrErr = -198,
    mapReadErr = -199,
    errFSBadForkName = -1409,
    errFSForkExists = -1421,
};

// Open permissions.
enum : SInt8 {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
};

// Resource attribute bits.
enum : ResAttributes {
    resSysHeap = 64,
    resPurgeable = 32,
    resLocked = 16,
    resProtected = 8,
    resPreload = 4,
    resChanged = 2,
};
