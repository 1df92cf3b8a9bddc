#pragma once
// Named points inside writes that take more than one step (a companion
// rewrite, a file replacement, a resource fork's creation, a rename with its
// companion), so a test can stop or kill a writer at an exact moment. Every
// writer in the program passes its points through this one seam; no hook is
// set outside tests.
namespace forks {

// "temporary written": a new companion is complete in its temporary file
// and not yet renamed into place.
inline constexpr char kCompanionTemporaryWritten[] = "temporary written";
// "range copied": a piece of the old companion (up to a MiB) is copied into
// the new one's temporary file.
inline constexpr char kCompanionRangeCopied[] = "range copied";

using WritePointHook = void (*)(const char *point);

// The hook called at every point, on the writing thread; nullptr removes it.
void setWritePointHook(WritePointHook hook);
void reachWritePoint(const char *point);

} // namespace forks
