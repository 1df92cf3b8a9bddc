#pragma once
// Runs external commands: a program and an argument list of bytes, never a
// shell, so no path or text can change what is run. Safe to call from any
// thread (it needs no event loop); each call blocks until the program ends
// or its time limit passes.
//
// Every program runs as the runner, whatever identity the calling thread
// acts as (a command that must act as a file's owner is told so and takes
// that identity itself, as the xattr helper does), so no other user may
// signal, trace or read it. It starts alone: a session of its own with no
// controlling terminal, "/" as its working folder, only PATH and LANG in its
// environment, and no descriptor but its standard input, output and error
// and those passed to it (ProcessOptions::passed).
#include "forks/StopFlag.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

struct ProcessOptions {
    // Milliseconds before the program (and anything it started in its
    // process group) is killed; negative for no limit.
    int timeoutMs = 30000;
    // Output beyond this many bytes per stream is read and dropped.
    qsizetype outputLimit = 16 * 1024 * 1024;
    // When set (Stop, a window closing, quitting), the program and its
    // process group are killed at once, or never started.
    const forks::StopFlag *stop = nullptr;
    // Open descriptors the program inherits: the i-th is its descriptor
    // ProcessRunner::kFirstPassed + i, which an argument names as
    // ProcessRunner::passedPath(i).
    std::vector<int> passed;
    // Its standard input: an open descriptor, or -1 for /dev/null.
    int input = -1;
};

struct ProcessResult {
    bool started = false;  // false: the program could not be run (see errorText)
    bool timedOut = false; // killed at the time limit
    bool stopped = false;  // killed, or never started, because `stop` was set
    // Never started: a command for the same owner overran its time limit
    // earlier in this thread's run (CommandRun).
    bool refused = false;
    int exitCode = -1; // the exit status when it exited normally
    int signal = 0;    // the signal that ended it, 0 when it exited
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;

    bool exitedNormally() const { return started && !timedOut && !stopped && signal == 0; }
    bool succeeded() const { return exitedNormally() && exitCode == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // `program` is a path, or a bare name looked up in PATH.
    virtual ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                              const ProcessOptions &options = {}) const;

    // The program's number of the first descriptor in ProcessOptions::passed.
    static constexpr int kFirstPassed = 3;
    // The name by which the program reaches the i-th passed descriptor
    // ("/proc/self/fd/N"), or something below it when it is a folder's.
    static QByteArray passedPath(int i);

    // The runner every caller uses; tests may put a fake in its place
    // (nullptr restores the real one).
    static std::shared_ptr<const ProcessRunner> current();
    static void setCurrent(std::shared_ptr<const ProcessRunner> runner);
};

// One run on this thread, while alive: its commands wait within one budget.
// A command that overruns its time limit is the last one started in the run
// for the owner it was run for (the identity the thread acts as, or the
// runner's own): later commands for that owner are refused at once
// (ProcessResult::refused), whatever file they are for.
class CommandRun {
public:
    CommandRun();
    ~CommandRun();
    CommandRun(const CommandRun &) = delete;
    CommandRun &operator=(const CommandRun &) = delete;

private:
    friend class ProcessRunner;
    // Whether a command for `owner` overran in this thread's run; noted.
    static bool overran(uid_t owner);
    static void noteOverrun(uid_t owner);

    std::vector<uid_t> mOverran; // owners whose command overran its time limit
    CommandRun *mOuter;
};
