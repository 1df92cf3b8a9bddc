#pragma once
// The File Manager calls that find a file and create its resource fork. The
// fork itself lives in the file's AppleDouble companion (forks/ForkStore.h).
#include "carbon/MacTypes.h"

#include <QByteArray>

// A reference to an existing file or folder; fnfErr when there is none.
// isDirectory may be null.
OSErr FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
// The name of resource forks ("RESOURCE_FORK").
OSErr FSGetResourceForkName(HFSUniStr255 *forkName);
// Creates an empty resource fork. errFSForkExists when the file already has
// one (or has one created and not yet closed); the name must be the resource
// fork's name. The fork is kept in memory until FSOpenResFile opens it and
// CloseResFile writes it, so the companion is written once, with the fork's
// final contents; a fork that is never opened is never written.
OSErr FSCreateResourceFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                           UInt32 flags);

namespace carbon {
// The path an FSRef stands for; empty for a reference no call made.
QByteArray pathOfRef(const FSRef *ref);
// True when the name is the resource fork's.
bool isResourceForkName(UniCharCount length, const UniChar *name);
// The system's error (an errno value) of this thread's last
// FSPathMakeRef or FSCreateResourceFork that failed because the file or
// its fork could not be looked at or read (fnfErr, ioErr); 0 when it told
// none.
int lookupErrno();
} // namespace carbon
