/*
 * Holds one hook in an atomic pointer; reaching a point calls it, if set, with its name.
 */
#include "forks/WritePoints.h"

#include <atomic>

namespace forks {

namespace {

std::atomic<WritePointHook> gHook{nullptr};

} // namespace

void setWritePointHook(WritePointHook hook)
{
    gHook.store(hook);
}

void reachWritePoint(const char *point)
{
    if (const WritePointHook hook = gHook.load())
        hook(point);
}

} // namespace forks
