#pragma once
// Waits of a test on the event loop, on another thread or on a child. No
// verdict hangs on the wall clock: work that does not end is caught by the
// CPU time it spends (this process's threads and the children it reaped),
// which a busy machine does not change; the wall clock only backs that up,
// for a wait on something that spends no CPU time at all (a deadlock, a
// blocked open), far above what a loaded sanitizer run needs. A wait for
// what a correct program does at once (a killed process gone, a file a
// shell writes, a window closed) says so (promptly), so that a program that
// never does it fails in a minute, not in a quarter of an hour.
#include "support/ChildProcess.h"

#include <QTest>

#include <ctime>
#include <sys/resource.h>

namespace waits {

// The wall-clock backstop of any one wait, in seconds: the slowest wait of
// the suite takes a few minutes under the sanitizers on a loaded machine.
inline constexpr int kBackstopSeconds = 900;

// The wall-clock bound of a wait for what a correct program does at once,
// in seconds: thousands of times what that takes under the sanitizers on
// a loaded machine.
inline constexpr double kPromptlySeconds = 60;

// The CPU time a wait may see spent before it fails, in seconds; ten times
// that under the sanitizers. Far above what the suite's largest run needs.
inline constexpr double kCpuSeconds = 60;

// CPU time spent so far by this process's threads and its reaped children.
inline double cpuSecondsUsed()
{
    struct timespec self {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const struct timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return self.tv_sec + self.tv_nsec / 1e9 + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// Processes events until done() holds: true then; false once more than
// `cpuSeconds` of CPU time (see kCpuSeconds) were spent meanwhile, or
// `wallSeconds` of wall time passed (cut to what CTest's timeout leaves,
// see childprocess::wallBound).
template <class Done>
bool until(Done done, double cpuSeconds = kCpuSeconds, double wallSeconds = kBackstopSeconds)
{
    const double cap = (childprocess::kSanitized ? 10 : 1) * cpuSeconds;
    const double start = cpuSecondsUsed();
    bool overCap = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            overCap = cpuSecondsUsed() - start > cap;
            return overCap;
        },
        int(childprocess::wallBound(wallSeconds) * 1000));
    return ended && !overCap;
}

// Processes events until done() holds, which a correct program makes so at
// once: true then; false after kPromptlySeconds of wall time (or as until).
template <class Done> bool promptly(Done done)
{
    return until(done, kCpuSeconds, kPromptlySeconds);
}

// Ends the calling child process (SIGALRM) should it still run after the
// backstop: for a child that might block for ever.
inline void backstopChild()
{
    ::alarm(unsigned(childprocess::wallBound(kBackstopSeconds)));
}

} // namespace waits
