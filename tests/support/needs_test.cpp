// The guard of a test that lacks what it needs, the wall bound of a wait,
// and the watchdog of a capped child.
#include "support/ChildProcess.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void needMachine(bool have)
{
    TARVELO_NEEDS(have, "no such tool here");
}

void needBuild(bool have)
{
    TARVELO_NEEDS_BUILD(have, "not in this build");
}

// What the guard made of the test, as a forked child saw it.
enum Outcome { kWentOn = 0, kSkipped = 1, kFailed = 2, kUnsaid = 3 };

// Runs guard(have) in a child whose TARVELO_NO_SKIPS is `noSkips` (unset
// when null); the outcome, kUnsaid when a skip or failure did not say
// `why`, or -1 when the child did not exit.
int outcomeOf(void (*guard)(bool), bool have, const char *noSkips, const char *why)
{
    return childprocess::run([&] {
        if (noSkips)
            ::setenv("TARVELO_NO_SKIPS", noSkips, 1);
        else
            ::unsetenv("TARVELO_NO_SKIPS");
        const ::testing::TestResult &result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result.total_part_count();
        guard(have);
        if (result.total_part_count() == partsBefore)
            return int(kWentOn);
        const ::testing::TestPartResult &part = result.GetTestPartResult(partsBefore);
        if (std::string(part.message()).find(why) == std::string::npos)
            return int(kUnsaid);
        return int(part.skipped() ? kSkipped : part.fatally_failed() ? kFailed : kUnsaid);
    });
}

} // namespace

// A lack of the machine skips, or fails where every case must run; a lack
// of the build skips wherever the test runs; both say why.
TEST(Needs, SkipsOrFailsForWhatIsLackingAndSaysWhy)
{
    struct Case {
        const char *name;
        void (*guard)(bool);
        bool have;
        const char *noSkips;
        Outcome outcome;
    };
    const Case cases[] = {
        {"machine, had", needMachine, true, "1", kWentOn},
        {"machine, lacking", needMachine, false, nullptr, kSkipped},
        {"machine, lacking, TARVELO_NO_SKIPS=0", needMachine, false, "0", kSkipped},
        {"machine, lacking, TARVELO_NO_SKIPS empty", needMachine, false, "", kSkipped},
        {"machine, lacking, TARVELO_NO_SKIPS=1", needMachine, false, "1", kFailed},
        {"build, had", needBuild, true, "1", kWentOn},
        {"build, lacking", needBuild, false, nullptr, kSkipped},
        {"build, lacking, TARVELO_NO_SKIPS=1", needBuild, false, "1", kSkipped},
    };
    for (const Case &c : cases) {
        const char *why = c.guard == needMachine ? "no such tool here" : "not in this build";
        EXPECT_EQ(outcomeOf(c.guard, c.have, c.noSkips, why), c.outcome)
            << c.name << " (0: went on, 1: skipped, 2: failed, 3: did not say why)";
    }
}

// The reason is made only for a lack, after the ability was looked at, so
// that it may tell the error of that look.
TEST(Needs, TheReasonMayTellTheErrorOfTheLook)
{
    const int status = childprocess::run([] {
        ::unsetenv("TARVELO_NO_SKIPS");
        [] { TARVELO_NEEDS(::close(-1) == 0, std::string("closing: ") + std::strerror(errno)); }();
        const ::testing::TestResult &result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int parts = result.total_part_count();
        return parts > 0 && std::string(result.GetTestPartResult(parts - 1).message())
                                    .find(std::strerror(EBADF)) != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

// A wait for what never comes ends at its wall bound, though it spends no
// CPU time.
TEST(Waits, AWaitForWhatNeverComesEndsAtItsWallBound)
{
    EXPECT_FALSE(waits::until([] { return false; }, waits::kCpuSeconds, 0.2));
    EXPECT_TRUE(waits::until([] { return true; }, waits::kCpuSeconds, 0.2));
}

// A child under a CPU cap also has a wall-clock watchdog of its own: one
// that blocks without spending CPU time ends however its parent waits.
TEST(ChildProcess, ACappedChildEndsByTheWallClockToo)
{
    const int status = childprocess::run([] {
        if (!childprocess::limitCpuTime(30))
            return 1;
        const unsigned left = ::alarm(0);
        return left > 0 && left <= unsigned(childprocess::cappedWallSeconds(30)) ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: no cap, 2: no watchdog";
}
