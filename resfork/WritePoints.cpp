/*
 * Holds one process-wide hook, swapped atomically; each passWritePoint call hands the hook that
 * point's name.
 */
#include "WritePoints.h"

#include <atomic>

namespace ResourceForkReplacement {

namespace {

std::atomic<WritePointHook> gHook{nullptr};

} // namespace

void setWritePointHook(WritePointHook hook)
{
    gHook.store(hook);
}

void passWritePoint(const char *point)
{
    if (const WritePointHook hook = gHook.load())
        hook(point);
}

} // namespace ResourceForkReplacement
