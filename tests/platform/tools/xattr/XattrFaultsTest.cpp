// The xattr helper through failing system calls: each call kind it makes
// on the folder's files, at every occurrence, fails with an error, a zero
// or short count or EINTR (the interposer is loaded into the helper, armed
// from its environment). After each run the file and its companion are as
// they were, with the helper saying it failed, or as a run without faults
// leaves them, with its output; a fault that must fail the step fails it;
// one the helper must see through changes nothing in the outcome. A run
// without faults then finishes the job.
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/FaultVerdicts.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"
#include "tools/xattr/XattrCommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Read so the helper gets the test's own environment, minus the two variables that runHelper sets
// itself.
extern char **environ;

namespace {

using syscallfaults::Call;
using testfiles::readFile;
using testfiles::writeFile;

const QByteArray kFinderInfo = "com.apple.FinderInfo";
const QByteArray kResourceFork = "com.apple.ResourceFork";

// What one helper run left behind. exitCode stays -1 when the spawn or the wait fails. fired,
// firedOn and counts come from the interposer's report file and stay empty when it wrote none.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool fired = false;
    std::string firedOn;
    std::map<Call, int> counts;
};

// Runs the helper with `fault` armed inside `folder` ("<call> 0 0" counts).
Outcome runHelper(const QList<QByteArray> &arguments, const std::string &fault,
                  const QByteArray &folder, const QByteArray &scratch)
{
    // Every run reuses the same three scratch files. The report is removed first, so a run that
    // writes no report cannot pick up the previous run's fired flag or counts.
    const QByteArray outPath = scratch + "/out", errPath = scratch + "/err",
                     reportPath = scratch + "/report";
    ::unlink(reportPath.constData());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        // Any existing LD_PRELOAD or ASAN_OPTIONS is dropped, so each appears once below; 11 and
        // 13 are the lengths of the two prefixes.
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    }
    env.push_back(std::string("LD_PRELOAD=") + TARVELO_FAULTS_PRELOAD);
    // Existing ASan options are kept and verify_asan_link_order=0 is appended; with another
    // library preloaded ahead of it, ASan's check that its runtime comes first would otherwise
    // stop the helper.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    // The spec is "<call> <occurrence> <result>" followed by the folder the fault is confined to.
    // Occurrence 0 only counts calls.
    env.push_back("TARVELO_SYSCALL_FAULT=" + fault + " " + folder.toStdString());
    env.push_back("TARVELO_SYSCALL_FAULT_REPORT=" + reportPath.toStdString());
    // These pointers point into env's strings and args' buffers, which stay alive until
    // posix_spawn returns.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> args = {TARVELO_XATTR_PATH};
    for (const QByteArray &a : arguments)
        args.push_back(a);
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated on each run, so out and err hold only this run's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome outcome;
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, so only zero means the child
    // started.
    const int spawned =
        posix_spawn(&pid, TARVELO_XATTR_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    const std::optional<int> status = childprocess::waitStatus(pid);
    if (!status)
        return outcome;
    // A helper killed by a signal gets 128 plus the signal number, so it never reads as success.
    // SIGSEGV (11), for example, gives 139.
    outcome.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    outcome.out = readFile(outPath);
    outcome.err = readFile(errPath);
    // Report lines are "fired 1", "on <where>", or "<call name> <count>"; "read 3" sets
    // counts[Call::Read] to 3. Empty lines and unknown names are skipped.
    const QList<QByteArray> lines = readFile(reportPath).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("fired "))
            outcome.fired = line.mid(6) == "1";
        else if (line.startsWith("on "))
            outcome.firedOn = line.mid(3).toStdString();
        else if (const qsizetype space = line.indexOf(' '); space > 0) {
            for (int c = 0; c < int(Call::Count); ++c) {
                if (line.left(space) == syscallfaults::nameOf(Call(c)))
                    outcome.counts[Call(c)] = line.mid(space + 1).toInt();
            }
        }
    }
    return outcome;
}

// The folder's names and what they hold; temporaries a failed removal
// left are the next run's leftovers, and not counted.
std::map<QByteArray, QByteArray> snapshot(const QByteArray &folder)
{
    // A sorted map, so == compares both the set of names and each file's bytes and mode. A mode is
    // written in octal, so 0644 appears as "644".
    std::map<QByteArray, QByteArray> tree;
    for (const QByteArray &name : testfiles::namesIn(folder)) {
        if (!name.startsWith(".tarvelo-"))
            tree[name] = readFile(folder + '/' + name) + " mode " +
                         QByteArray::number(testfiles::permissions(folder + '/' + name), 8);
    }
    return tree;
}

struct Scenario {
    const char *name;
    // The file itself is always written; only the companion is optional.
    bool withCompanion;          // a companion with a resource fork is there first
    QList<QByteArray> arguments; // the file's path is appended
};

struct Kind {
    Call call;
    // An errno value, 0 for a zero count, or the kShort or kShortThenZero markers for short
    // counts.
    int result;
};

using syscallfaults::describeFault;
using syscallfaults::failsTheStep;
using syscallfaults::kShort;
using syscallfaults::kShortThenZero;
using syscallfaults::seenThrough;

// Each pair is tried at every occurrence of its call that the clean run made.
const Kind kKinds[] = {
    {Call::Open, EIO},      {Call::Open, EINTR},     {Call::Read, EIO},
    {Call::Read, 0},        {Call::Read, kShort},    {Call::Read, kShortThenZero},
    {Call::Read, EINTR},    {Call::Write, ENOSPC},   {Call::Write, 0},
    {Call::Write, kShort},  {Call::Write, EINTR},    {Call::Fsync, EIO},
    {Call::Close, EIO},     {Call::Truncate, EIO},   {Call::Rename, EIO},
    {Call::Link, EIO},      {Call::Unlink, EIO},     {Call::Chmod, EPERM},
    {Call::Chmod, EACCES},  {Call::Chown, EIO},      {Call::GetXattr, EIO},
    {Call::ListXattr, EIO}, {Call::SetXattr, EPERM}, {Call::RemoveXattr, EIO},
    {Call::Flock, ENOLCK},  {Call::Flock, EINTR},    {Call::Stat, EIO},
    {Call::Fstat, EIO},     {Call::StatFs, EIO},
};

class XattrFaults : public ::testing::Test {
protected:
    // Makes the scenario's folder in a new temporary folder; its path.
    QByteArray build(const Scenario &scenario, QTemporaryDir &dir)
    {
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray file = folder + "/clip";
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(writeFile(file, "data"));
        if (scenario.withCompanion) {
            EXPECT_TRUE(writeFile(folder + "/._clip",
                                  fixture::companion({{2, QByteArray("old fork bytes")},
                                                      {9, fixture::finderInfo("TEXT", "ttxt")}})));
        }
        // An attribute the rewritten companion keeps.
        const char value[] = "kept";
        if (scenario.withCompanion)
            ::setxattr((folder + "/._clip").constData(), "user.origin", value, 4, 0);
        return folder;
    }

    QTemporaryDir scratchDir;
    // Declared after scratchDir, so it is initialised once the directory exists; member
    // initialisation follows declaration order.
    const QByteArray scratch = QFile::encodeName(scratchDir.path());
};

TEST_F(XattrFaults, EveryFailedCallLeavesTheCompanionWholeAndTheExitTrue)
{
    const QByteArray info = xattrtool::formatHex(fixture::finderInfo("clpt", "MACS"));
    const Scenario scenarios[] = {
        {"new Finder info", false, {"-wx", kFinderInfo, info}},
        {"Finder info rewritten", true, {"-wx", kFinderInfo, info}},
        {"Finder info only when absent", false, {"-w", "-n", "-x", kFinderInfo, info}},
        {"resource fork rewritten", true, {"-w", kResourceFork, "new fork"}},
        {"Finder info printed", true, {"-px", kFinderInfo}},
    };
    // cases counts the runs where the fault fired; mustFail and seen count the runs under the two
    // strict verdicts.
    int cases = 0, mustFail = 0, seen = 0;
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        QTemporaryDir cleanDir;
        const QByteArray cleanFolder = build(scenario, cleanDir);
        const auto before = snapshot(cleanFolder);
        // The clean run fires nothing. It gives the call counts, the expected exit code and
        // output, and the after snapshot.
        const Outcome clean =
            runHelper(scenario.arguments + QList<QByteArray>{cleanFolder + "/clip"}, "open 0 0",
                      cleanFolder, scratch);
        ASSERT_EQ(clean.exitCode, 0) << clean.err.constData();
        const auto after = snapshot(cleanFolder);
        for (const Kind &kind : kKinds) {
            // A call kind the clean run never made gets count 0 and is not tried.
            const int count = clean.counts.count(kind.call) ? clean.counts.at(kind.call) : 0;
            for (int occurrence = 1; occurrence <= count; ++occurrence) {
                const std::string fault = describeFault(kind.call, kind.result, occurrence, count);
                SCOPED_TRACE(fault);
                // Each fault gets a fresh folder, so one run's damage or leftovers never become
                // the next run's starting state.
                QTemporaryDir dir;
                const QByteArray folder = build(scenario, dir);
                const QList<QByteArray> arguments =
                    scenario.arguments + QList<QByteArray>{folder + "/clip"};
                const Outcome run =
                    runHelper(arguments,
                              std::string(syscallfaults::nameOf(kind.call)) + " " +
                                  std::to_string(occurrence) + " " + std::to_string(kind.result),
                              folder, scratch);
                if (!run.fired)
                    continue; // the run took another way this time
                ++cases;
                SCOPED_TRACE("failed on " + run.firedOn + "; exit " + std::to_string(run.exitCode) +
                             ": " + run.err.toStdString());
                const auto now = snapshot(folder);
                // The verdicts are checked in this order. Where neither strict verdict applies,
                // the helper may succeed or fail, but the result must be all or nothing.
                if (failsTheStep(kind.call, kind.result, run.firedOn)) {
                    ++mustFail;
                    EXPECT_NE(run.exitCode, 0) << "a failed step reported as done";
                    EXPECT_EQ(now, before) << "a failed step changed the files";
                } else if (seenThrough(kind.call, kind.result)) {
                    ++seen;
                    EXPECT_EQ(run.exitCode, clean.exitCode);
                    EXPECT_EQ(run.out, clean.out);
                    EXPECT_EQ(now, after);
                } else if (run.exitCode == 0) {
                    EXPECT_EQ(run.out, clean.out);
                    EXPECT_EQ(now, after) << "done, but not as a clean run does it";
                } else {
                    EXPECT_EQ(now, before) << "failed, but changed the files";
                }
                // A run without faults finishes the job.
                const Outcome rerun = runHelper(arguments, "open 0 0", folder, scratch);
                // The faulted run already made the write. With -n, the rerun then finds the
                // attribute present and exits kExitPresent, as in the "only when absent" scenario.
                const bool written = run.exitCode == 0 && now == after && now != before;
                const bool onlyWhenAbsent = arguments.contains("-n");
                EXPECT_EQ(rerun.exitCode,
                          written && onlyWhenAbsent ? xattrtool::kExitPresent : clean.exitCode)
                    << rerun.err.constData();
                // Whatever the faulted run did, the rerun must end at the clean run's state.
                EXPECT_EQ(snapshot(folder), after) << "rerun";
                // Stops at the first failing case unless FAULT_TABLE_ALL is set.
                if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
                    return;
            }
        }
    }
    std::printf("%d cases: %d must fail their step, %d must be seen through\n", cases, mustFail,
                seen);
    // Lower bounds keep the test from passing with nothing tried, as when counts come back empty
    // and every loop is skipped.
    EXPECT_GT(mustFail, 10);
    EXPECT_GT(seen, 20);
}

} // namespace
