#include "framework/ProcessRunner.h"

#include "forks/ExaminationCache.h"
#include "forks/OwnerIdentity.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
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
    std::atomic<bool> stop{false};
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
                std::atomic<bool> stop{false};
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

// A thread acting as a file's owner starts commands wholly as that owner,
// from the runner's own folders even where the owner may not enter them;
// the owner still needs the right to execute the program itself.
TEST(ProcessRunner, CommandsRunAsTheOwnerFromFoldersOnlyTheRunnerMayEnter)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir; // 0700: the owner may not pass through it
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray program = folder + "/id";
    const QByteArray script = folder + "/id-script";
    const QByteArray unrunnable = folder + "/id-private";
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/id"), QFile::decodeName(program)));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/id"), QFile::decodeName(unrunnable)));
    ASSERT_TRUE(testfiles::writeFile(script, "#!/bin/sh\nexec id -u\n", 0755));
    ASSERT_EQ(::chmod(program.constData(), 0755), 0);
    ASSERT_EQ(::chmod(unrunnable.constData(), 0700), 0);

    forks::Identity owner;
    owner.uid = otheruser::kNobody;
    owner.gid = otheruser::kNobodyGroup;
    owner.groups = {otheruser::kNobodyGroup};
    const forks::ActingAs acting(owner);
    ASSERT_TRUE(acting.acting());
    const QByteArray nobody = QByteArray::number(otheruser::kNobody) + '\n';
    for (const QByteArray &runnable : {program, script}) {
        const ProcessResult r = run(runnable, {"-u"});
        EXPECT_TRUE(r.succeeded()) << runnable.constData() << ": " << r.errorText.toStdString()
                                   << r.standardError.constData();
        EXPECT_EQ(r.standardOutput, nobody) << runnable.constData();
    }
    const ProcessResult refused = run(unrunnable, {"-u"});
    EXPECT_FALSE(refused.succeeded());
    EXPECT_TRUE(refused.standardOutput.isEmpty());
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
