#pragma once
// Relocatable blocks (handles) of the Memory Manager. Every call checks the
// handle it is given: an unknown or disposed handle is refused with
// nilHandleErr instead of being used.
#include "carbon/MacTypes.h"

#include <cstddef>

Handle NewHandle(Size byteCount);
void DisposeHandle(Handle h);
// 0 for no handle or an unknown one.
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size newSize);
// The result of the last Memory Manager call on this thread.
OSErr MemError();

namespace carbon {
// Handles allocated and not yet disposed of or released (for leak checks).
size_t liveHandleCount();
} // namespace carbon
