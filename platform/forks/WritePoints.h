#pragma once
// Named points of a companion rewrite, so a test can stop or kill a writer
// at an exact moment ("temporary written": the new companion is complete in
// its temporary file and not yet renamed into place). No hook is set
// outside tests.
namespace forks {

using WritePointHook = void (*)(const char *point);

void setWritePointHook(WritePointHook hook);
void reachWritePoint(const char *point);

} // namespace forks
