#include "framework/ProcessRunner.h"

#include "forks/ExaminationCache.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/StartReport.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// The time limit is only a backstop, far above what a loaded machine needs.
ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                  int timeoutMs = waits::kBackstopSeconds * 1000)
{
    ProcessOptions options;
    options.timeoutMs = timeoutMs;
    return ProcessRunner::current()->run(program, arguments, options);
}

// Whether the process `pid` is gone (or only a zombie waiting for whoever
// reaps it).
bool gone(pid_t pid)
{
    if (childprocess::signalChild(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

// A program that writes its own process id and a background child's to
// `ids`, then waits; the child never ends on its own. With `closeOutput`
// both close their output first, so that the run sees no more of them.
QList<QByteArray> programWithAChild(const QByteArray &ids, bool closeOutput)
{
    const QByteArray close = closeOutput ? "exec >/dev/null 2>&1; " : "";
    return {"-c", close + "sleep 100000 & echo $$ $! > \"$0\".new; mv \"$0\".new \"$0\"; wait",
            ids};
}

// The two process ids the program wrote, once it has (false when the run
// ended first).
bool idsOf(const QByteArray &ids, const std::atomic<bool> &done, pid_t &program, pid_t &child)
{
    const auto written = [&] { return QFile::exists(QFile::decodeName(ids)); };
    if (!waits::promptly([&] { return written() || done.load(); }) || !written())
        return false;
    const QList<QByteArray> words = testfiles::readFile(ids).trimmed().split(' ');
    if (words.size() != 2)
        return false;
    program = words[0].toInt();
    child = words[1].toInt();
    return program > 0 && child > 0;
}

// The wall-clock bound on a run that Stop or the time limit should end at
// once: far above what a loaded machine needs, far below the program's own
// end (never).
constexpr int kPromptlyMs = 60000;

} // namespace

// Arguments reach the program as they are: no shell expands or splits them.
TEST(ProcessRunner, ArgumentsArePassedVerbatim)
{
    const ProcessResult r = run("printf", {"[%s][%s][%s]", "a b", "$HOME;`id`", "caf\xe9"});
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput, "[a b][$HOME;`id`][caf\xe9]");
    EXPECT_TRUE(r.standardError.isEmpty());
}

// A command may change any file: what an examination remembered is dropped,
// both when a runner is taken and when the command has ended.
TEST(ProcessRunner, CommandsCountAsFileChanges)
{
    const uint64_t before = forks::changeCount();
    const std::shared_ptr<const ProcessRunner> runner = ProcessRunner::current();
    const uint64_t taken = forks::changeCount();
    EXPECT_GT(taken, before);
    EXPECT_TRUE(runner->run("true", {}).succeeded());
    EXPECT_GT(forks::changeCount(), taken);
}

TEST(ProcessRunner, ExitStatusSignalAndErrorOutput)
{
    struct Case {
        const char *script;
        int exitCode, signal;
        QByteArray out, err;
    };
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
        {"exit 0", 0, 0, "", ""},
        {"kill -TERM $$", -1, 15, "", ""},
    };
    for (const Case &c : cases) {
        const ProcessResult r = run("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(r.started) << c.script;
        EXPECT_FALSE(r.timedOut) << c.script;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(r.signal, c.signal) << c.script;
        EXPECT_EQ(r.standardOutput, c.out) << c.script;
        EXPECT_EQ(r.standardError, c.err) << c.script;
    }
}

TEST(ProcessRunner, MissingProgramDoesNotStart)
{
    for (const QByteArray program : {"/nonexistent/program", "no-such-program-anywhere"}) {
        const ProcessResult r = run(program, {});
        EXPECT_FALSE(r.started) << program.constData();
        EXPECT_FALSE(r.errorText.isEmpty());
        EXPECT_FALSE(r.succeeded());
    }
}

// The time limit ends the program and what it started.
TEST(ProcessRunner, TimeLimitKillsTheProgram)
{
    const ProcessResult r = run("/bin/sh", {"-c", "echo started; sleep 30 & sleep 30"}, 300);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.standardOutput, "started\n");
}

// Stop ends the program and everything it started in its group at once,
// long before its time limit; a run asked for after Stop starts nothing.
TEST(ProcessRunner, StopKillsTheProgramGroup)
{
    forks::StopFlag stop;
    ProcessOptions options;
    options.timeoutMs = 600000;
    options.stop = &stop;
    // The program marks that it runs: Stop comes only once it has started.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray marker = QFile::encodeName(dir.filePath(QStringLiteral("started")));
    ProcessResult r;
    std::thread runner([&] {
        r = ProcessRunner().run(
            "/bin/sh", {"-c", "echo started > \"$0\"; sleep 600 & sleep 600", marker}, options);
    });
    // The pipes stay open while the group lives: the run ends only once
    // every member is gone.
    const bool started = waits::promptly([&] { return QFile::exists(QFile::decodeName(marker)); });
    stop = true;
    runner.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.exitedNormally());

    const ProcessResult late = ProcessRunner().run("/bin/true", {}, options);
    EXPECT_FALSE(late.started);
    EXPECT_TRUE(late.stopped);
}

// Stop and the time limit end the program and every process of its group
// at once: while the program writes (its output open) and after it closed
// its output and runs on. The run returns promptly, and nothing of the
// group is left.
TEST(ProcessRunner, StopAndTheTimeLimitEndTheWholeGroupPromptly)
{
    for (const bool byStop : {true, false}) {
        for (const bool closeOutput : {false, true}) {
            SCOPED_TRACE(std::string(byStop ? "Stop" : "time limit") +
                         (closeOutput ? ", output closed" : ", output open"));
            // A time limit that passed before the program started its child
            // (a busy machine) is tried again, longer.
            for (const int limitMs : {1000, 10000, 60000}) {
                const QTemporaryDir dir;
                ASSERT_TRUE(dir.isValid());
                const QByteArray ids = QFile::encodeName(dir.filePath(QStringLiteral("ids")));
                forks::StopFlag stop;
                std::atomic<bool> done{false};
                ProcessOptions options;
                options.stop = &stop;
                options.timeoutMs = byStop ? 600000 : limitMs;
                ProcessResult r;
                std::thread runner([&] {
                    r = ProcessRunner().run("/bin/sh", programWithAChild(ids, closeOutput),
                                            options);
                    done = true;
                });
                pid_t program = 0, child = 0;
                const bool started = idsOf(ids, done, program, child);
                if (byStop)
                    stop = true;
                const bool returned = QTest::qWaitFor([&] { return done.load(); }, kPromptlyMs);
                if (!returned) {
                    if (child > 0)
                        childprocess::signalChild(child, SIGKILL);
                    if (program > 0)
                        childprocess::signalChild(program, SIGKILL);
                }
                runner.join();
                if (!started && !byStop && r.timedOut && limitMs < 60000)
                    continue;
                ASSERT_TRUE(started);
                EXPECT_TRUE(returned) << "the run went on after it was ended";
                EXPECT_EQ(r.stopped, byStop);
                EXPECT_EQ(r.timedOut, !byStop);
                EXPECT_EQ(r.signal, SIGKILL);
                EXPECT_TRUE(gone(program));
                EXPECT_TRUE(waits::promptly([&] { return gone(child); }))
                    << "the program's child outlived the run";
                if (!gone(child))
                    childprocess::signalChild(child, SIGKILL);
                break;
            }
        }
    }
}

// A program that closed its output is waited for until it ends, and its
// exit status is kept.
TEST(ProcessRunner, ProgramThatClosedItsOutputIsWaitedFor)
{
    const ProcessResult r = run("/bin/sh", {"-c", "exec >&- 2>&-; sleep 0.2; exit 7"});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 7);
}

TEST(ProcessRunner, OutputBeyondTheLimitIsDropped)
{
    ProcessOptions options;
    options.outputLimit = 1000;
    const ProcessResult r =
        ProcessRunner().run("/bin/sh", {"-c", "head -c 200000 /dev/zero"}, options);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput, QByteArray(1000, '\0'));
}

TEST(ProcessRunner, RunsFromWorkerThreads)
{
    std::vector<ProcessResult> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(
            [&results, i] { results[i] = run("echo", {QByteArray::number(int(i))}); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].standardOutput, QByteArray::number(int(i)) + '\n');
}

// A thread acting as a file's owner starts commands as the runner, wholly
// (its uid and its groups, none of the owner's), from the runner's own
// folders, so that the owner may neither signal nor trace them; what the
// owner's identity governs is what the thread opens for them.
TEST(ProcessRunner, CommandsRunAsTheRunnerWhateverIdentityTheThreadActsAs)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir; // 0700: the owner may not pass through it
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray program = folder + "/id";
    const QByteArray script = folder + "/id-script";
    const QByteArray privateProgram = folder + "/id-private";
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/id"), QFile::decodeName(program)));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/id"), QFile::decodeName(privateProgram)));
    ASSERT_TRUE(testfiles::writeFile(script, "#!/bin/sh\nexec id \"$@\"\n", 0755));
    ASSERT_EQ(::chmod(program.constData(), 0755), 0);
    ASSERT_EQ(::chmod(privateProgram.constData(), 0700), 0);
    const ProcessResult runnerGroups = run("/usr/bin/id", {"-G"});
    ASSERT_TRUE(runnerGroups.succeeded());
    const QByteArray runner = QByteArray::number(::geteuid()) + '\n';

    forks::Identity owner;
    owner.uid = otheruser::kNobody;
    owner.gid = otheruser::kNobodyGroup;
    owner.groups = {otheruser::kNobodyGroup};
    const forks::ActingAs acting(owner);
    ASSERT_TRUE(acting.acting());
    for (const QByteArray &runnable : {program, script, privateProgram}) {
        const ProcessResult uid = run(runnable, {"-u"});
        EXPECT_TRUE(uid.succeeded()) << runnable.constData() << ": " << uid.errorText.toStdString()
                                     << uid.standardError.constData();
        EXPECT_EQ(uid.standardOutput, runner) << runnable.constData();
        const ProcessResult groups = run(runnable, {"-G"});
        EXPECT_EQ(groups.standardOutput, runnerGroups.standardOutput) << runnable.constData();
    }
    // The thread itself still acts as the owner.
    ASSERT_EQ(forks::actingIdentity().value_or(forks::Identity()).uid, otheruser::kNobody);
}

// Every program starts alone, whatever identity the starting thread acts as
// and whatever the runner holds: a session of its own without a terminal,
// "/" as its working folder, only PATH and LANG in its environment, and no
// descriptor but its standard ones and the one passed to it, which it reads.
TEST(ProcessRunner, EveryProgramStartsAlone)
{
    TARVELO_NEEDS_OTHER_USER();
    const QTemporaryDir dir;
    const QByteArray folder = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray passed = folder + "/passed";
    ASSERT_TRUE(testfiles::writeFile(passed, "hello world\n", 0600));
    ASSERT_TRUE(otheruser::giveToNobody(passed.constData()));
    // What the runner holds: a variable, a working folder, a descriptor any
    // program it starts would inherit (no close-on-exec).
    struct Held {
        QByteArray secret = qgetenv("TARVELO_RUNNER_SECRET");
        UniqueFd cwd{::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        UniqueFd leaked{::open("/dev/null", O_RDONLY)};
        ~Held()
        {
            qputenv("TARVELO_RUNNER_SECRET", secret);
            if (cwd.valid() && ::fchdir(cwd.get()) != 0)
                ADD_FAILURE() << "working folder not restored";
        }
    } held;
    ASSERT_TRUE(held.cwd.valid() && held.leaked.valid());
    qputenv("TARVELO_RUNNER_SECRET", "token");
    ASSERT_EQ(::chdir(folder.constData()), 0);
    forks::Identity nobody;
    nobody.uid = otheruser::kNobody;
    nobody.gid = otheruser::kNobodyGroup;
    nobody.groups = {otheruser::kNobodyGroup};

    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "acting as another user" : "acting as the runner");
        std::optional<forks::ActingAs> acting;
        if (asNobody) {
            acting.emplace(nobody);
            ASSERT_TRUE(acting->acting());
        }
        // The file is opened under the identity the thread acts as.
        const UniqueFd file(::open(passed.constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.valid());
        ProcessOptions options;
        options.timeoutMs = waits::kBackstopSeconds * 1000;
        options.passed = {file.get()};
        const ProcessResult r =
            ProcessRunner().run("/bin/sh", {"-c", startreport::kScript}, options);
        acting.reset();
        ASSERT_TRUE(r.succeeded()) << r.errorText.toStdString() << r.standardError.constData();
        EXPECT_EQ(startreport::whatItHeld(r.standardOutput, 1, ::geteuid()), "")
            << r.standardOutput.constData();
        auto report = startreport::parse(r.standardOutput);
        EXPECT_EQ(report["passed"], QList<QByteArray>{"hello"});
    }
}

// Passed descriptors reach the program in their order, whatever their
// numbers here (ones that are the program's numbers for others too).
TEST(ProcessRunner, PassedDescriptorsKeepTheirOrder)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<UniqueFd> files;
    for (int i = 0; i < 6; ++i) {
        const QByteArray path = QFile::encodeName(dir.path()) + "/f" + QByteArray::number(i);
        ASSERT_TRUE(testfiles::writeFile(path, QByteArray::number(i)));
        files.emplace_back(::open(path.constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(files.back().valid());
    }
    struct Case {
        const char *label;
        std::vector<size_t> order;
    };
    const Case cases[] = {{"as opened", {0, 1, 2, 3, 4, 5}},
                          {"reversed", {5, 4, 3, 2, 1, 0}},
                          {"one", {3}},
                          {"none", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ProcessOptions options;
        options.timeoutMs = waits::kBackstopSeconds * 1000;
        QList<QByteArray> arguments;
        QByteArray expected;
        for (size_t i = 0; i < c.order.size(); ++i) {
            options.passed.push_back(files[c.order[i]].get());
            arguments.append(ProcessRunner::passedPath(int(i)));
            expected += QByteArray::number(int(c.order[i]));
        }
        QByteArray fds = "0, 1, 2";
        for (size_t i = 0; i < c.order.size(); ++i)
            fds += ", " + QByteArray::number(ProcessRunner::kFirstPassed + int(i));
        const ProcessResult r = ProcessRunner().run(
            "/bin/sh",
            QList<QByteArray>{"-c", "cat \"$@\"; echo; ls -m /proc/$$/fd", "sh"} + arguments,
            options);
        ASSERT_TRUE(r.succeeded()) << r.standardError.constData();
        EXPECT_EQ(r.standardOutput, expected + '\n' + fds + '\n');
    }
}

// Within one run, a command that overruns its time limit is the last one
// started for its owner: later ones for that owner are refused without
// starting, those for others run, and the next run starts afresh.
TEST(ProcessRunner, AnOverrunEndsTheOwnersCommandsForTheRun)
{
    TARVELO_NEEDS_OTHER_USER();
    forks::Identity nobody;
    nobody.uid = otheruser::kNobody;
    nobody.gid = otheruser::kNobodyGroup;
    nobody.groups = {otheruser::kNobodyGroup};
    const auto runAs = [&](bool asNobody, const QByteArray &program, const QList<QByteArray> &args,
                           int timeoutMs) {
        std::optional<forks::ActingAs> acting;
        if (asNobody)
            acting.emplace(nobody);
        return run(program, args, timeoutMs);
    };
    for (const bool overrunByNobody : {true, false}) {
        SCOPED_TRACE(overrunByNobody ? "another user's command overran" : "the runner's overran");
        {
            const CommandRun commands;
            const ProcessResult overrun = runAs(overrunByNobody, "/bin/sleep", {"1000"}, 200);
            EXPECT_TRUE(overrun.timedOut);
            struct Case {
                bool asNobody;
                bool refused;
            };
            const Case cases[] = {{overrunByNobody, true}, {!overrunByNobody, false}};
            for (const Case &c : cases) {
                const ProcessResult r =
                    runAs(c.asNobody, "/bin/echo", {"hi"}, waits::kBackstopSeconds * 1000);
                EXPECT_EQ(r.refused, c.refused) << c.asNobody;
                EXPECT_EQ(r.started, !c.refused) << c.asNobody;
                EXPECT_EQ(r.standardOutput, c.refused ? "" : "hi\n") << c.asNobody;
            }
        }
        const CommandRun next;
        EXPECT_TRUE(runAs(overrunByNobody, "/bin/echo", {"hi"}, waits::kBackstopSeconds * 1000)
                        .succeeded());
    }
}

namespace {

class FakeRunner : public ProcessRunner {
public:
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &,
                      const ProcessOptions &) const override
    {
        ProcessResult r;
        r.started = true;
        r.exitCode = 0;
        r.standardOutput = "fake " + program;
        return r;
    }
};

} // namespace

TEST(ProcessRunner, TestsCanReplaceTheRunner)
{
    ProcessRunner::setCurrent(std::make_shared<FakeRunner>());
    EXPECT_EQ(run("file", {}).standardOutput, "fake file");
    ProcessRunner::setCurrent(nullptr);
    EXPECT_EQ(run("echo", {"real"}).standardOutput, "real\n");
}
