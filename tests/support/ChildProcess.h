#pragma once
// Runs part of a test in a forked child, so that a fault can be made real
// there (a file-size limit, a kill) without touching the test process.
// The child never returns into the test framework: it _exit()s.
//
// Each wait on a child has a wall-clock watchdog: a child that neither ends
// nor spends CPU time (a deadlock, a read of a pipe nobody writes) would hang
// the test until CTest ends the whole program without a word. The bound is
// far above what a child needs on a loaded machine, so it never decides a
// verdict on a slow child; past it, the child is killed and reaped, and the
// test fails saying so.
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// CTest's timeout for a whole test program, in seconds (set by the build).
#ifndef TARVELO_TEST_BACKSTOP
#define TARVELO_TEST_BACKSTOP 10800
#endif

namespace childprocess {

// Whether this build runs under the address or thread sanitizer, whose
// shadow memory needs far more address space and whose checks take far
// more time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Exit status of a child whose body let an exception escape (a failed
// allocation under a memory cap, say).
inline constexpr int kEscapedException = 125;

// The wall-clock bound of a wait on a child, in seconds, unless the caller
// gives one: far above what the slowest child of the suite needs under the
// sanitizers on a machine at load 40.
inline constexpr double kChildWallSeconds = 1200;

// The CPU-time cap that limitCpuTime sets for `seconds`: ten times longer
// under the sanitizers, whose unoptimised checks slow every step alike.
inline constexpr rlim_t cpuCap(rlim_t seconds)
{
    return kSanitized ? 10 * seconds : seconds;
}

// The wall-clock bound of a wait on a child whose CPU time is capped at
// `cpuSeconds` (before cpuCap): twenty times the cap it gets, and at least
// ten minutes, so that only a child that spends no CPU time reaches it.
inline constexpr double cappedWallSeconds(rlim_t cpuSeconds)
{
    return std::max(600.0, 20.0 * double(cpuCap(cpuSeconds)));
}

namespace detail {

// When this test program started, near enough: static initialisation.
inline const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

} // namespace detail

// `seconds`, cut to what is left of CTest's timeout for this program less a
// minute, so that the watchdog speaks before CTest ends the program silently.
inline double wallBound(double seconds)
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - detail::programStart)
            .count();
    return std::max(1.0, std::min(seconds, double(TARVELO_TEST_BACKSTOP) - 60 - elapsed));
}

template <class Body> pid_t start(Body body)
{
    // The child has only the forking thread: idle threads of Qt's global
    // pool, gone there, would still be handed its tasks (Qt's image
    // conversions and scaling), which would never run. They are ended first.
    QThreadPool::globalInstance()->waitForDone();
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = kEscapedException;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

// Sends `sig` to one child: a pid that is not one (-1 from a failed start,
// or 0) is refused, since kill() would signal every process the test may
// signal, or its whole group, and so stop, continue or kill other suites'
// children on the machine. The kill()'s result, or -1 with EINVAL.
inline int signalChild(pid_t pid, int sig)
{
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return ::kill(pid, sig);
}

// Waits until waitpid(pid, options) reports on the child `pid`: its status
// as waitpid gives it; nothing when `pid` is no child (-1 from a failed
// start) or the wait failed. A wait interrupted by a signal goes on. Should
// the child not report within `wallSeconds` of wall time (see wallBound),
// it is killed and reaped, the test fails saying so, and nothing is
// returned.
inline std::optional<int> waitStatus(pid_t pid, int options = 0,
                                     double wallSeconds = kChildWallSeconds)
{
    if (pid <= 0)
        return std::nullopt;
    const double bound = wallBound(wallSeconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    // Polls, sleeping from 0.1 ms up to 10 ms between looks: a child that
    // ends at once costs little, and one that runs long costs a look now
    // and then.
    long pauseNs = 100 * 1000;
    for (;;) {
        int status = 0;
        const pid_t reported = ::waitpid(pid, &status, options | WNOHANG);
        if (reported == pid)
            return status;
        if (reported < 0 && errno != EINTR)
            return std::nullopt;
        if (reported == 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        const struct timespec pause = {0, pauseNs};
        ::nanosleep(&pause, nullptr); // a signal only makes the look come sooner
        pauseNs = std::min(2 * pauseNs, 10L * 1000 * 1000);
    }
    signalChild(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ADD_FAILURE() << "child " << pid << " still running after " << bound
                  << " s of wall time; killed";
    return std::nullopt;
}

// Starts body() in a child that is expected to stop itself (SIGSTOP) and
// waits until it has (see waitStatus for `wallSeconds`): the child's pid,
// stopped, or -1 when it could not be started or ended without stopping.
template <class Body> pid_t startStopped(Body body, double wallSeconds = kChildWallSeconds)
{
    const pid_t pid = start(body);
    const std::optional<int> status = waitStatus(pid, WUNTRACED, wallSeconds);
    return status && WIFSTOPPED(*status) ? pid : -1;
}

// Waits for the child `pid` to end (see waitStatus for `wallSeconds`): its
// exit status, or -1 when it did not exit normally.
inline int exitStatus(pid_t pid, double wallSeconds = kChildWallSeconds)
{
    const std::optional<int> status = waitStatus(pid, 0, wallSeconds);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Runs body() in a child and returns its exit status; -1 when the child
// could not be started or did not exit normally (see waitStatus for
// `wallSeconds`).
template <class Body> int run(Body body, double wallSeconds = kChildWallSeconds)
{
    return exitStatus(start(body), wallSeconds);
}

// Caps the size of any file this process writes, with SIGXFSZ ignored: a
// write past the cap fails with EFBIG, as a write to a full disk fails.
// Only for a child process.
inline bool limitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Starts body() in a child that is expected to stop itself (SIGSTOP) at some
// point; once it has stopped, kills it with SIGKILL. True when the child
// stopped and was killed there; false when it ended without stopping.
template <class Body> bool killWhereItStops(Body body, double wallSeconds = kChildWallSeconds)
{
    const pid_t pid = startStopped(body, wallSeconds);
    if (pid < 0)
        return false;
    signalChild(pid, SIGKILL);
    const std::optional<int> status = waitStatus(pid, 0, wallSeconds);
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// Caps this process's address space, so an allocation past the cap fails
// (std::bad_alloc) instead of exhausting the machine. The sanitizers' shadow
// memory needs far more room: under them this does nothing and returns
// false. Only for a child process.
inline bool limitAddressSpace(rlim_t bytes)
{
    if (kSanitized)
        return false;
    const struct rlimit limit = {bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Caps this process's address space at what it uses now plus `headroom`
// bytes, so that one allocation larger than that fails (std::bad_alloc)
// where smaller ones still succeed. As limitAddressSpace: nothing (false)
// under the sanitizers, and only for a child process.
inline bool limitAddressSpaceToHeadroom(rlim_t headroom)
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    const bool read = statm && std::fscanf(statm, "%lu", &pages) == 1;
    if (statm)
        std::fclose(statm);
    return read && limitAddressSpace(rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + headroom);
}

// After limitAddressSpaceToHeadroom: takes what the heap still holds free
// but for about `spare` bytes, so that work needing more than that fails
// (std::bad_alloc) however much the process had freed before, while a
// message still fits. Gives it all back when it goes.
class HeapTaken {
public:
    explicit HeapTaken(size_t spare = 128 * 1024)
    {
        constexpr size_t kBlock = 16 * 1024;
        mBlocks.reserve(1 << 20);
        while (mBlocks.size() < mBlocks.capacity()) {
            void *block = std::malloc(kBlock);
            if (!block)
                break;
            mBlocks.push_back(block);
        }
        for (size_t given = 0; given < spare && !mBlocks.empty(); given += kBlock) {
            std::free(mBlocks.back());
            mBlocks.pop_back();
        }
    }
    ~HeapTaken()
    {
        for (void *block : mBlocks)
            std::free(block);
    }
    HeapTaken(const HeapTaken &) = delete;
    HeapTaken &operator=(const HeapTaken &) = delete;

private:
    std::vector<void *> mBlocks;
};

// Caps this process's CPU time: past it the kernel ends the process
// (SIGXCPU), so work that grows faster than its input fails a test instead
// of passing slowly. Under the sanitizers, whose unoptimised checks slow
// every step alike, the cap is ten times longer. A child that spends no CPU
// time (blocked, or deadlocked) is ended by a wall-clock watchdog of its own
// instead (SIGALRM after cappedWallSeconds, see wallBound), whoever waits
// for it. Only for a child process.
inline bool limitCpuTime(rlim_t seconds)
{
    const rlim_t cap = cpuCap(seconds);
    const struct rlimit limit = {cap, cap};
    ::alarm(unsigned(wallBound(cappedWallSeconds(seconds))));
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

// Runs body() in a child whose address space and CPU time are capped (see
// limitAddressSpace and limitCpuTime) and returns its exit status; -1 when
// it crashed or was ended at a cap, or by the watchdog after `wallSeconds`
// (see waitStatus; by default cappedWallSeconds).
template <class Body>
int runCapped(rlim_t addressBytes, rlim_t cpuSeconds, Body body, double wallSeconds)
{
    return run(
        [&body, addressBytes, cpuSeconds] {
            limitAddressSpace(addressBytes);
            limitCpuTime(cpuSeconds);
            return body();
        },
        wallSeconds);
}

template <class Body> int runCapped(rlim_t addressBytes, rlim_t cpuSeconds, Body body)
{
    return runCapped(addressBytes, cpuSeconds, body, cappedWallSeconds(cpuSeconds));
}

// How many times more CPU time work takes on a machine whose every core is
// busy than on a quiet one: the neighbours take the caches and the memory
// bandwidth, and memory-bound work was seen to take up to eight times as
// much.
inline constexpr double kBusyMachine = 8;

// The CPU cap, in seconds, for work that needs `quietSeconds` of CPU time
// on a quiet machine (measured): three times what it needs on a busy one.
inline constexpr rlim_t capFor(double quietSeconds)
{
    const double seconds = 3 * kBusyMachine * quietSeconds;
    return rlim_t(seconds) + (double(rlim_t(seconds)) < seconds ? 1 : 0);
}

// Caps for a child parsing hostile input: far more than the budget of a few
// MB of input (64 MiB plus 8 bytes a byte) and than near-linear work on it
// needs (the slowest check under this cap, a run over every hostile file
// shape, needs 2.5 s of CPU time on a quiet machine), yet far less than a
// walk that copies or hashes a shared object at every place takes (hours).
inline constexpr rlim_t kHostileAddressSpace = rlim_t(2) << 30;
inline constexpr rlim_t kHostileCpuSeconds = capFor(2.5);

} // namespace childprocess
