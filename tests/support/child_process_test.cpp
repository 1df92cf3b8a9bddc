// The watchdog on a wait for a test's child: a child that blocks for ever
// without spending CPU time is killed and reaped, and the test fails saying
// so, instead of hanging until CTest ends the whole program.
#include "support/ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// The bound of the watchdog in these tests: they measure a hang, so a short
// one only makes them end sooner.
constexpr double kShortBound = 1;

// A child that blocks for ever: it reads a pipe whose write end the parent
// holds open and never writes.
int readNeverWrittenPipe(int readEnd)
{
    char byte = 0;
    while (::read(readEnd, &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}

struct Hang {
    const char *name;
    // Waits with the short bound on a child that runs `body`; false when the
    // wait found the child hanging.
    std::function<bool(const std::function<int()> &body)> wait;
};

const Hang kHangs[] = {
    {"run",
     [](const std::function<int()> &body) { return childprocess::run(body, kShortBound) != -1; }},
    {"runCapped",
     [](const std::function<int()> &body) {
         return childprocess::runCapped(rlim_t(1) << 30, 30, body, kShortBound) != -1;
     }},
    {"startStopped",
     [](const std::function<int()> &body) {
         return childprocess::startStopped(body, kShortBound) != -1;
     }},
    {"killWhereItStops",
     [](const std::function<int()> &body) {
         return childprocess::killWhereItStops(body, kShortBound);
     }},
};

} // namespace

TEST(ChildProcess, AChildThatHangsIsKilledAndTheTestFails)
{
    for (const Hang &hang : kHangs) {
        SCOPED_TRACE(hang.name);
        for (const bool pipe : {true, false}) {
            SCOPED_TRACE(pipe ? "read of a pipe" : "pause()");
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const std::function<int()> body = [&] {
                ::close(fds[1]);
                if (pipe)
                    return readNeverWrittenPipe(fds[0]);
                ::pause();
                return 0;
            };
            bool ended = true;
            EXPECT_NONFATAL_FAILURE(ended = hang.wait(body),
                                    "still running after 1 s of wall time; killed");
            EXPECT_FALSE(ended);
            ::close(fds[0]);
            ::close(fds[1]);
            // Killed and reaped: no child is left.
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

namespace {

std::atomic<int> gInterruptions{0};

void countInterruption(int)
{
    gInterruptions.fetch_add(1, std::memory_order_relaxed);
}

// Interrupts the calling thread with SIGUSR1 (no SA_RESTART) every
// millisecond while it lives, so that its blocking calls fail with EINTR.
class Interruptions {
public:
    Interruptions() : mTarget(::pthread_self())
    {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &mOld);
        mThread = std::thread([this] {
            while (!mDone.load()) {
                ::pthread_kill(mTarget, SIGUSR1);
                ::usleep(1000);
            }
        });
    }
    ~Interruptions()
    {
        mDone.store(true);
        mThread.join();
        ::sigaction(SIGUSR1, &mOld, nullptr);
    }
    Interruptions(const Interruptions &) = delete;
    Interruptions &operator=(const Interruptions &) = delete;

private:
    pthread_t mTarget;
    struct sigaction mOld {};
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

} // namespace

// A wait interrupted by a signal goes on: the child's status is what it
// returned, not a failed wait.
TEST(ChildProcess, AWaitGoesOnThroughSignals)
{
    // The child keeps the parent waiting a while, so that signals come.
    const auto waitForSignals = [] {
        ::signal(SIGUSR1, SIG_IGN);
        ::usleep(200 * 1000);
        return 7;
    };
    const int before = gInterruptions.load();
    int status = -1;
    pid_t stopped = -1;
    {
        Interruptions interruptions;
        status = childprocess::run(waitForSignals);
        stopped = childprocess::startStopped([&] {
            waitForSignals();
            ::raise(SIGSTOP);
            return 0;
        });
    }
    EXPECT_GT(gInterruptions.load(), before);
    EXPECT_EQ(status, 7);
    ASSERT_GT(stopped, 0);
    childprocess::signalChild(stopped, SIGCONT);
    EXPECT_EQ(childprocess::exitStatus(stopped), 0);
}
