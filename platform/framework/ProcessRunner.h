#pragma once
// Runs external commands: a program and an argument list of bytes, never a
// shell, so no path or text can change what is run. Safe to call from any
// thread (it needs no event loop); each call blocks until the program ends
// or its time limit passes.
#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

struct ProcessOptions {
    // Milliseconds before the program (and anything it started in its
    // process group) is killed; negative for no limit.
    int timeoutMs = 30000;
    // Output beyond this many bytes per stream is read and dropped.
    qsizetype outputLimit = 16 * 1024 * 1024;
    // When set (Stop, a window closing, quitting), the program and its
    // process group are killed at once, or never started.
    const std::atomic<bool> *stop = nullptr;
};

struct ProcessResult {
    bool started = false;  // false: the program could not be run (see errorText)
    bool timedOut = false; // killed at the time limit
    bool stopped = false;  // killed, or never started, because `stop` was set
    int exitCode = -1;     // the exit status when it exited normally
    int signal = 0;        // the signal that ended it, 0 when it exited
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;

    bool exitedNormally() const { return started && !timedOut && !stopped && signal == 0; }
    bool succeeded() const { return exitedNormally() && exitCode == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // `program` is a path, or a bare name looked up in PATH. Standard input
    // is /dev/null; the environment is inherited.
    virtual ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                              const ProcessOptions &options = {}) const;

    // The runner every caller uses; tests may put a fake in its place
    // (nullptr restores the real one).
    static std::shared_ptr<const ProcessRunner> current();
    static void setCurrent(std::shared_ptr<const ProcessRunner> runner);
};
