#pragma once
// The write points (see forks/WritePoints.h) a resource fork's creation
// passes.
namespace ResourceForkReplacement {

// Passed right after a resource fork was created and opened.
inline constexpr char kForkCreatedPoint[] = "resource fork created";
// Passed when an open fork is about to be closed (and written back).
inline constexpr char kForkClosingPoint[] = "resource fork closing";

} // namespace ResourceForkReplacement
