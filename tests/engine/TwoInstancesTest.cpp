// Two instances repairing the same file: one is stopped in the middle of
// its repair (a child process stopped at a named point), the other repairs
// the file meanwhile. The stopped one, continued, lists the file as it now
// is, and every change is logged once.
#include "EngineHarness.h"
#include "corefoundation/PlistBinary.h"
#include "corefoundation/StreamEngine.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/ProcessRunner.h"
#include "resfork/WritePoints.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

// The case table names only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

const char *gStopAt = nullptr;

void stopAtNamedPoint(const char *point)
{
    if (gStopAt && std::strcmp(point, gStopAt) == 0)
        ::raise(SIGSTOP);
}

// Runs the real commands; stops the process just before, or just after,
// the file-type command.
class StoppingFileCommand : public ProcessRunner {
public:
    explicit StoppingFileCommand(bool before) : mBefore(before) {}
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        const bool fileCommand = program == "/usr/bin/file";
        if (fileCommand && mBefore)
            ::raise(SIGSTOP);
        ProcessResult result = ProcessRunner::run(program, arguments, options);
        if (fileCommand && !mBefore)
            ::raise(SIGSTOP);
        return result;
    }

private:
    bool mBefore;
};

// Where the first instance stops.
struct Stop {
    const char *writePoint = nullptr; // a named write point, or
    bool beforeFileCommand = false;   // around the file-type command
};

struct Case {
    const char *name;
    classic::File file;
    int64_t flags;
    Stop stop;
    QString firstStatus;  // what the stopped instance lists in the end
    QString secondStatus; // what the other instance lists
    QByteArray nameAfter; // the file's name in the end
    QByteArray logLine;   // the one line logged; "%P" stands for the path
};

// The first instance: examines one file in a child process that stops
// where the case says; once continued, the child writes the status it
// lists into a pipe.
class StoppedInstance {
public:
    StoppedInstance(const QByteArray &path, int64_t flags, const Stop &stop)
    {
        if (::pipe(mPipe) != 0)
            return;
        mPid = childprocess::startStopped([&] {
            ::close(mPipe[0]);
            if (stop.writePoint) {
                gStopAt = stop.writePoint;
                forks::setWritePointHook(&stopAtNamedPoint);
            } else {
                ProcessRunner::setCurrent(
                    std::make_shared<StoppingFileCommand>(stop.beforeFileCommand));
            }
            HeadlessWindow window;
            window.processFile(FolderItem::fromNativePath(path), flags & MainWinEngine::kFlagUpdate,
                               flags & MainWinEngine::kFlagAddExt);
            window.tick();
            const QByteArray status =
                window.listed.empty() ? "(none)" : window.listed.front()->status.toUtf8();
            return ::write(mPipe[1], status.constData(), size_t(status.size())) == status.size()
                       ? 0
                       : 1;
        });
        ::close(mPipe[1]);
    }
    ~StoppedInstance()
    {
        if (mPid > 0) {
            childprocess::signalChild(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        ::close(mPipe[0]);
    }

    bool stopped() const { return mPid > 0; }

    // Continues the child and returns what it listed.
    QString finish()
    {
        childprocess::signalChild(mPid, SIGCONT);
        QByteArray status;
        char buffer[256];
        for (ssize_t n; (n = ::read(mPipe[0], buffer, sizeof buffer)) > 0;)
            status.append(buffer, n);
        const int exit = childprocess::exitStatus(mPid);
        mPid = -1;
        return exit == 0 ? QString::fromUtf8(status) : QStringLiteral("(child failed)");
    }

private:
    int mPipe[2] = {-1, -1};
    pid_t mPid = -1;
};

const QByteArray kUrl = "http://example.com/one";

std::vector<Case> cases()
{
    const std::vector<rsrcfixture::Type> clippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const classic::File clipping{"Note.textClipping", "", clippingRsrc};
    const classic::File webloc{"Site.webloc", classic::webloc(kUrl)};
    const classic::File text{"readme", "hello world\n"};
    const classic::File report{"report", "%PDF-1.4\n", {}, classic::FinderInfo{"PDF ", "CARO"}};
    const classic::File alias{"Old alias", classic::bookmark()};
    return {
        {"data fork written by the other before this one opens the file",
         clipping,
         MainWinEngine::kFlagUpdate,
         {.writePoint = MainWinEngine::kDataForkWritePoint},
         "√",
         "√ (updated)",
         "Note.textClipping",
         "Add data fork to '%P'"},
        {"data fork written by the other before this one puts its own in place",
         clipping,
         MainWinEngine::kFlagUpdate,
         {.writePoint = cfstream::kReplacementSynced},
         "√",
         "√ (updated)",
         "Note.textClipping",
         "Add data fork to '%P'"},
        {"resource fork written by the other while this one creates it",
         webloc,
         MainWinEngine::kFlagUpdate,
         {.writePoint = ResourceForkReplacement::kForkCreatedPoint},
         "√",
         "√ (updated)",
         "Site.webloc",
         "Add rsrc fork to '%P'"},
        {"file renamed by the other after the file-type command",
         text,
         MainWinEngine::kFlagUpdate,
         {.beforeFileCommand = false},
         "failed (No such file or directory)",
         "added ext",
         "readme.txt",
         "Rename '%P' by adding extension '.txt'"},
        {"file renamed by the other before the file-type command",
         text,
         MainWinEngine::kFlagUpdate,
         {.beforeFileCommand = true},
         "failed (No such file or directory)",
         "added ext",
         "readme.txt",
         "Rename '%P' by adding extension '.txt'"},
        {"file renamed by the other before this one adds the type code's extension",
         report,
         MainWinEngine::kFlagAddExt,
         {.writePoint = MainWinEngine::kExtensionWritePoint},
         "failed (No such file or directory)",
         "added ext",
         "report.pdf",
         "Rename '%P' by adding extension '.pdf'"},
        {"Finder info written by the other between this one's look and its write",
         alias,
         MainWinEngine::kFlagUpdate,
         {.writePoint = MainWinEngine::kFinderInfoWritePoint},
         "(none)",
         "√ (updated)",
         "Old alias",
         "Fix Alias '%P' by adding FinderInfo"},
    };
}

TEST(TwoInstances, TheStoppedOneListsTheFileAsItNowIsAndNothingIsLoggedTwice)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray path = root + '/' + c.file.name;
        ASSERT_TRUE(classic::build(root, {c.file}));
        const ScopedLog log;

        StoppedInstance first(path, c.flags, c.stop);
        ASSERT_TRUE(first.stopped());
        HeadlessWindow second;
        second.queue(path, c.flags);
        ASSERT_TRUE(second.runToEnd());
        ASSERT_EQ(second.listed.size(), 1u);
        EXPECT_EQ(second.listed[0]->status.toStdString(), c.secondStatus.toStdString());

        EXPECT_EQ(first.finish().toStdString(), c.firstStatus.toStdString());
        EXPECT_TRUE(testfiles::namesIn(root).contains(c.nameAfter));
        EXPECT_EQ(log.lines(), QList<QByteArray>{QByteArray(c.logLine).replace("%P", path)});
        // Nothing half-done is left: no temporary file, no second name.
        for (const QByteArray &name : testfiles::namesIn(root))
            EXPECT_TRUE(name == c.nameAfter || name == "._" + c.nameAfter) << name.constData();
    }
}

// Two processes repair one tree at the same time, each with both options
// on. Whatever the order of their steps, no row reports an error for a file
// that ends repaired, and each change is logged once.
TEST(TwoInstances, RepairingOneTreeAtOnceListsNoErrorsAndLogsEachChangeOnce)
{
    constexpr int kEach = 12;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/tree";
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    const std::vector<rsrcfixture::Type> clippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    std::vector<classic::File> files;
    // Each kind of repair: a data fork, a resource fork, an extension from
    // the description, one from the type code, and both for one file.
    for (int i = 0; i < kEach; ++i) {
        const QByteArray n = QByteArray::number(i);
        files.push_back({"Note " + n + ".textClipping", "", clippingRsrc});
        files.push_back({"Site " + n + ".webloc", classic::webloc(kUrl + n)});
        files.push_back({"readme " + n, "hello world " + n + "\n"});
        files.push_back({"report " + n, "%PDF-1.4\n", {}, classic::FinderInfo{"PDF ", "CARO"}});
        files.push_back({"Old " + n,
                         "",
                         {{"url ", {{256, std::nullopt, kUrl + n}}}},
                         classic::FinderInfo{"ilht", "MACS"}});
    }
    ASSERT_TRUE(classic::build(root, files));
    const ScopedLog log;
    HeadlessWindow loadsTheTables;

    // Both start together: each waits for the go through a pipe.
    int go[2];
    int rows[2][2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(::pipe(rows[k]), 0);
        pids[k] = childprocess::start([&] {
            char byte;
            ::close(go[1]);
            if (::read(go[0], &byte, 1) != 0)
                return 2;
            HeadlessWindow window;
            window.updateChk = true;
            window.addExtChk = true;
            window.queue(root);
            if (!window.runToEnd())
                return 1;
            return sendAll(rows[k][1], rowLines(window)) ? 0 : 1;
        });
        ASSERT_GT(pids[k], 0);
        ::close(rows[k][1]);
    }
    ::close(go[0]);
    ::close(go[1]); // go
    QList<QByteArray> listed;
    for (int k = 0; k < 2; ++k) {
        const QByteArray bytes = receiveAll(rows[k][0]);
        ::close(rows[k][0]);
        EXPECT_EQ(childprocess::exitStatus(pids[k]), 0);
        listed += bytes.split('\n');
    }
    listed.removeAll(QByteArray());

    const QList<QByteArray> allowed = {"√", "√ (updated)", "added ext",
                                       "failed (No such file or directory)"};
    for (const QByteArray &row : listed)
        EXPECT_TRUE(allowed.contains(row.mid(row.lastIndexOf('|') + 1))) << row.constData();
    const QList<QByteArray> lines = log.lines();
    QList<QByteArray> loggedTwice;
    for (const QByteArray &line : lines) {
        if (lines.count(line) > 1 && !loggedTwice.contains(line))
            loggedTwice.append(line);
    }
    EXPECT_TRUE(loggedTwice.isEmpty()) << loggedTwice.join('\n').constData();
    EXPECT_EQ(lines.size(), 6 * kEach); // "Old" is renamed and gets its data fork
    // The tree ends repaired.
    for (int i = 0; i < kEach; ++i) {
        const QByteArray n = QByteArray::number(i);
        EXPECT_GT(testfiles::readFile(root + "/Note " + n + ".textClipping").size(), 0);
        EXPECT_GT(forks::resourceForkLength(root + "/Site " + n + ".webloc"), 0);
        EXPECT_TRUE(testfiles::exists(root + "/readme " + n + ".txt"));
        EXPECT_TRUE(testfiles::exists(root + "/report " + n + ".pdf"));
        EXPECT_GT(testfiles::readFile(root + "/Old " + n + ".webloc").size(), 0);
    }
    EXPECT_EQ(testfiles::namesIn(root).size(), 9 * kEach)
        << testfiles::namesIn(root).join(' ').constData();
}

} // namespace
