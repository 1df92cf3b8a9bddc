#pragma once
// Runs a test's checks on hostile input in a child under the caps of
// childprocess::runCapped: work that grows faster than its input ends at a
// cap (out of memory or CPU time) and fails the test, instead of passing
// slowly or exhausting the machine. The checks' own failures are reported
// by the child as they happen.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>

namespace childprocess {

// False when a check failed in the child, or the child crashed or ran out
// of memory or time.
inline bool checkCapped(const std::function<void()> &checks)
{
    return runCapped(kHostileAddressSpace, kHostileCpuSeconds, [&checks] {
               checks();
               return ::testing::Test::HasFailure() ? 1 : 0;
           }) == 0;
}

} // namespace childprocess
