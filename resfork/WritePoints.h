#pragma once
// Named points inside writes that take more than one step, where tests stop
// a process to kill it there. Without a hook, passing a point does nothing.
namespace ResourceForkReplacement {

// Passed right after a resource fork was created and opened.
inline constexpr char kForkCreatedPoint[] = "resource fork created";
// Passed when an open fork is about to be closed (and written back).
inline constexpr char kForkClosingPoint[] = "resource fork closing";

using WritePointHook = void (*)(const char *point);

// The hook called at every point; nullptr removes it.
void setWritePointHook(WritePointHook hook);
void passWritePoint(const char *point);

} // namespace ResourceForkReplacement
