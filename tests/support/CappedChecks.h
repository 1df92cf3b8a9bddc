#pragma once
// Runs a test's checks on hostile input in a child under the caps of
// childprocess::runCapped: work that grows faster than its input ends at a
// cap (out of memory or CPU time) and fails the test, instead of passing
// slowly or exhausting the machine. The checks' own failures are reported
// by the child as they happen.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace childprocess {

// A CPU cap ten times checkCapped's, for checks whose verdict a ratio
// decides, or whose work needs more than that cap allows (see capFor): the
// largest, a tree a million levels deep, needs 18.5 s on a quiet machine.
inline constexpr rlim_t kRatioCpuSeconds = 10 * kHostileCpuSeconds;

// False when a check failed in the child, or the child crashed or ran out
// of memory or time (`cpuSeconds` of CPU).
inline bool checkCapped(const std::function<void()> &checks, rlim_t cpuSeconds = kHostileCpuSeconds)
{
    return runCapped(kHostileAddressSpace, cpuSeconds, [&checks] {
               checks();
               return ::testing::Test::HasFailure() ? 1 : 0;
           }) == 0;
}

// CPU time this process has used so far, in seconds.
inline double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Whether work(small * factor) takes no more than linear growth allows over
// `factor` runs of work(small): at most a quarter of `factor` times as long,
// where work that grows with the square of its size takes `factor` times as
// long. The large run's working set outgrows the caches that the small runs
// fit in, and on a busy machine other processes take those caches too: a
// linear run was seen to take up to eight times as long as its small runs
// put together. The wide factor keeps that apart from the square's growth,
// and a floor of tens of milliseconds keeps quick work clear of the clock's
// noise. CPU time, not wall-clock, in a child under the address space cap
// of checkCapped; the ratio decides, and the CPU cap (kRatioCpuSeconds)
// only ends work that would never finish.

inline bool growsLinearly(const char *what, const std::function<void(int)> &work, int small,
                          int factor = 64)
{
    return runCapped(kHostileAddressSpace, kRatioCpuSeconds, [&] {
               // Failures of the test before this call are not the work's.
               const ::testing::TestResult &result =
                   *::testing::UnitTest::GetInstance()->current_test_info()->result();
               const int partsBefore = result.total_part_count();
               const double floor = kSanitized ? 0.1 : 0.025;
               work(small); // first use of shared caches
               double start = cpuSeconds();
               for (int i = 0; i < factor; ++i)
                   work(small);
               const double smallTime = std::max(cpuSeconds() - start, floor);
               start = cpuSeconds();
               work(small * factor);
               const double largeTime = cpuSeconds() - start;
               const double ratio = largeTime / smallTime;
               const bool linear = ratio <= factor / 4.0;
               std::fprintf(stderr, "%s: %d x %d takes %.4f s, %d takes %.4f s (%.1f times)%s\n",
                            what, factor, small, smallTime, small * factor, largeTime, ratio,
                            linear ? "" : " (not linear)");
               bool failed = false;
               for (int i = partsBefore; i < result.total_part_count(); ++i)
                   failed = failed || result.GetTestPartResult(i).failed();
               return linear && !failed ? 0 : 1;
           }) == 0;
}

} // namespace childprocess
