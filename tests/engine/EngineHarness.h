#pragma once
// A headless browser window for engine tests: the check boxes are plain
// values, the hooks are counted, and runs are driven through the event loop
// the way the window's timers would.
#include "app/AppLog.h"
#include "engine/MainWinEngine.h"
#include "framework/ProcessRunner.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <unistd.h>
#include <vector>

class HeadlessWindow : public MainWinEngine {
public:
    HeadlessWindow()
    {
        setupLegacyOSTypes();
        setupFileCmdTypes();
        setXattrToolPath(TARVELO_XATTR_TOOL);
    }
    ~HeadlessWindow() override { closeEngine(); }

    bool updateChk = false;
    bool addExtChk = false;
    bool ignoreUpdatedChk = false;
    bool ignoreOthersChk = false;

    int armed = 0;
    int listShown = 0;
    int controlsShown = 0;
    int started = 0;
    int finished = 0;
    std::vector<ProcessingResultPtr> listed;
    int ticksThatSawFinished = 0;

    void queue(const QByteArray &path, int64_t flags = -1)
    {
        AddFileForProcessing(FolderItem::fromNativePath(path), flags, false);
    }

    // What the result timer does on each shot.
    void tick()
    {
        ResultBatch batch = takeResults();
        listed.insert(listed.end(), batch.results.begin(), batch.results.end());
        if (batch.finished)
            ++ticksThatSawFinished;
    }

    // Starts a run (as the start timer would) and ticks until the worker's
    // end has reached the main thread and a tick has seen it.
    bool runToEnd()
    {
        startChecking();
        return waitForEnd();
    }
    bool waitForEnd()
    {
        return waits::until([this] {
            tick();
            return !isRunning() && ticksThatSawFinished > 0;
        });
    }

    const ProcessingResult *resultFor(const QByteArray &path) const
    {
        for (const ProcessingResultPtr &r : listed) {
            if (r->path == path)
                return r.get();
        }
        return nullptr;
    }

    // Access for tests.
    using MainWinEngine::mCancel;
    using MainWinEngine::mClosing;
    using MainWinEngine::mIgnoreOthers;
    using MainWinEngine::mMayModifyFiles;
    using MainWinEngine::mQueueMutex;
    using MainWinEngine::mURLsToCheck;
    using MainWinEngine::processFile;

protected:
    bool updateChkValue() const override { return updateChk; }
    bool addExtChkValue() const override { return addExtChk; }
    bool ignoreUpdatedChkValue() const override { return ignoreUpdatedChk; }
    bool ignoreOthersChkValue() const override { return ignoreOthersChk; }
    void armStartTimer() override { ++armed; }
    void showResultList() override { ++listShown; }
    void showRunControls() override { ++controlsShown; }
    void runStarted() override { ++started; }
    void runFinished() override { ++finished; }
};

// Points the change log at a fresh folder for one test and reads it back
// with the time stamps checked and removed.
class ScopedLog {
public:
    ScopedLog()
    {
        mSaved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(mDir.path()));
        AppLog::resetForTesting();
    }
    ~ScopedLog()
    {
        AppLog::resetForTesting();
        qputenv("XDG_DATA_HOME", mSaved);
    }
    // Lets a child that runs as another user write the log too.
    bool openToEveryUser() const
    {
        return QFile::setPermissions(mDir.path(), QFileDevice::Permissions(0x7777));
    }
    QList<QByteArray> lines() const
    {
        QList<QByteArray> out;
        const QByteArray log = testfiles::readFile(QFile::encodeName(mDir.path()) +
                                                   "/tarvelo/Classic file updates.log");
        for (const QByteArray &line : log.split('\n')) {
            if (line.isEmpty())
                continue;
            // "YYYY-MM-DD HH:MM:SS<Tab>"
            if (line.size() < 20 || line[4] != '-' || line[10] != ' ' || line[19] != '\t')
                out.append("BAD STAMP: " + line);
            else
                out.append(line.mid(20));
        }
        return out;
    }

private:
    QTemporaryDir mDir;
    QByteArray mSaved;
};

// What one listed file's result must hold after a run.
struct Expected {
    QByteArray path; // below the root, as examined
    QString status;
    bool updated = false;
    bool needsUpdate = false;
    bool canUpdate = false;
    bool didAddExt = false;
    QString newExt;
    QString typeFromFileCmd;
    QString kind;
    QByteArray nameAfter; // below the root; empty: same as path
    QString typeText;     // the Type column's text; empty: not checked
};

// Exactly the expected files are listed, each with the expected fields.
inline void expectResults(const HeadlessWindow &window, const QByteArray &root,
                          const std::vector<Expected> &expected)
{
    ASSERT_EQ(window.listed.size(), expected.size());
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.path.constData());
        const ProcessingResult *r = window.resultFor(root + '/' + e.path);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, e.status);
        EXPECT_EQ(r->updated, e.updated);
        EXPECT_EQ(r->needsUpdate, e.needsUpdate);
        EXPECT_EQ(r->canUpdate, e.canUpdate);
        EXPECT_EQ(r->didAddExt, e.didAddExt);
        EXPECT_EQ(r->newExt, e.newExt);
        EXPECT_EQ(r->typeFromFileCmd, e.typeFromFileCmd);
        EXPECT_EQ(r->kind, e.kind);
        // Every row's type text is filled by the worker.
        EXPECT_EQ(r->typeText, r->describeType());
        if (!e.typeText.isEmpty()) {
            EXPECT_EQ(r->typeText, e.typeText);
        }
        EXPECT_EQ(r->f->NativePath(), root + '/' + (e.nameAfter.isEmpty() ? e.path : e.nameAfter));
    }
}

// Runs the real commands, after calling a hook on the worker thread before
// each one.
class HookedRunner : public ProcessRunner {
public:
    explicit HookedRunner(std::function<void()> hook) : mHook(std::move(hook)) {}
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        mHook();
        return ProcessRunner::run(program, arguments, options);
    }

private:
    std::function<void()> mHook;
};

class ScopedRunner {
public:
    explicit ScopedRunner(std::function<void()> hook)
    {
        ProcessRunner::setCurrent(std::make_shared<HookedRunner>(std::move(hook)));
    }
    ~ScopedRunner() { ProcessRunner::setCurrent(nullptr); }
};

// A child's run handed to its parent: the listed rows as "path|status"
// lines.
inline QByteArray rowLines(const HeadlessWindow &window)
{
    QByteArray rows;
    for (const ProcessingResultPtr &r : window.listed)
        rows += r->path + '|' + r->status.toUtf8() + '\n';
    return rows;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

inline QByteArray receiveAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// In a child: a run over `root` with every change allowed, its rows sent to
// `fd`. 0, or 1 when the run did not end or its rows could not be sent.
inline int sendRowsOfFullRun(const QByteArray &root, int fd)
{
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    return window.runToEnd() && sendAll(fd, rowLines(window)) ? 0 : 1;
}

// Runs body(fd) in a child process, which hands text (rowLines, say) to
// its parent with sendAll(fd, ...); the text is read while the child
// writes it, so no amount of it can hold the child up. `exit` is the
// child's exit status, -1 when it did not exit normally.
inline QByteArray textFromChild(const std::function<int(int fd)> &body, int &exit)
{
    exit = -1;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = childprocess::start([&] {
        ::close(pipeFds[0]);
        return body(pipeFds[1]);
    });
    ::close(pipeFds[1]);
    const QByteArray text = receiveAll(pipeFds[0]);
    ::close(pipeFds[0]);
    exit = childprocess::exitStatus(pid);
    return text;
}
