// Folder locks and failed calls: a folder whose lock another process holds
// gets no change, whichever open of the run fails (a folder that could not
// be opened to be locked is not taken for one without locks), and a step
// that finds the folder busy hides no earlier failure.
#include "EngineHarness.h"
#include "ForeignLock.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderLock.h"
#include "forks/WritePoints.h"
#include "support/ChildProcess.h"
#include "support/SyscallFaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>

namespace {

using syscallfaults::Call;

// A companion written, a data fork replaced, a file and its companion
// renamed, and a file renamed alone: each under the folder's lock.
bool buildTree(const QByteArray &root)
{
    const std::vector<rsrcfixture::Type> url = {
        {"url ", {{256, std::nullopt, "http://example.com/"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    return classic::build(root,
                          {{"Note.textClipping", clip},
                           {"Site.webloc", "", url},
                           {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}},
                           {"photo3", "\xff\xd8\xff"}});
}

using Contents = std::map<QByteArray, QByteArray>;

Contents contents(const QByteArray &root)
{
    Contents tree;
    for (const QByteArray &name : testfiles::namesIn(root))
        tree[name] = testfiles::readFile(root + '/' + name);
    return tree;
}

// The names whose bytes differ, or that only one of the two holds.
std::string changes(const Contents &before, const Contents &now)
{
    std::string text;
    for (const auto &[name, bytes] : now) {
        const auto was = before.find(name);
        if (was == before.end() || was->second != bytes)
            text += name.toStdString() + " ";
    }
    for (const auto &[name, bytes] : before) {
        if (!now.count(name))
            text += "(gone) " + name.toStdString() + " ";
    }
    return text;
}

std::vector<ProcessingResultPtr> runOnce(const QByteArray &root, bool &ended)
{
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ended = window.runToEnd();
    return window.listed;
}

TEST(LockFaults, NoFailedOpenLetsAWriteThroughAnotherWritersLock)
{
    const ScopedLog log;
    const WaitBound noWait(std::chrono::milliseconds(0));
    int opens = 0;
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        const ForeignLock lock(root);
        ASSERT_TRUE(lock.held());
        syscallfaults::arm({});
        bool ended = false;
        runOnce(root, ended);
        opens = syscallfaults::calls(Call::Open);
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
    }
    ASSERT_GT(opens, 0);
    for (int occurrence = 1; occurrence <= opens; ++occurrence) {
        SCOPED_TRACE("open #" + std::to_string(occurrence) + " of " + std::to_string(opens));
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        const auto before = contents(root);
        const ForeignLock lock(root);
        ASSERT_TRUE(lock.held());
        syscallfaults::arm({Call::Open, occurrence, EMFILE});
        bool ended = false;
        const std::vector<ProcessingResultPtr> rows = runOnce(root, ended);
        const std::string failedOn = syscallfaults::firedOn();
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
        // The other writer held the lock throughout the run.
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(changes(before, contents(root)), "") << "open failed: " << failedOn;
        for (const ProcessingResultPtr &row : rows) {
            EXPECT_FALSE(row->status.startsWith(QStringLiteral("√")) ||
                         row->status.startsWith(QStringLiteral("added ext")))
                << row->path.constData() << ": " << row->status.toStdString()
                << " (open failed: " << failedOn << ")";
        }
        EXPECT_TRUE(log.lines().isEmpty()) << "open failed: " << failedOn;
        if (HasFailure())
            return; // the first failing case tells enough
    }
}

// The other writer of these tests keeps the folder's lock whatever signal
// reaches it from elsewhere (a stopped process is continued when its group
// is orphaned, say): an ended holder would let the run write, and the test
// blame the engine.
TEST(LockFaults, TheOtherWriterKeepsItsLockThroughStraySignals)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const ForeignLock lock(root);
    ASSERT_TRUE(lock.held());
    for (const int sig : {SIGCONT, SIGHUP, SIGTERM, SIGINT, SIGCONT}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(childprocess::signalChild(lock.pid(), sig), 0);
        // Until the holder is stopped again, or has ended.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, id_t(lock.pid()), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        EXPECT_EQ(info.si_code, CLD_STOPPED);
        UniqueFd probe;
        EXPECT_FALSE(forks::FolderLock::tryLock(root, probe));
        EXPECT_TRUE(lock.held());
    }
}

// The folder's lock taken by another open file of the folder as a step
// reaches its point: the step finds the folder busy.
int gFolderLocker = -1;
const char *gLockAt = nullptr;
QByteArray gLockedFolder;

void lockFolderAtPoint(const char *point)
{
    if (gFolderLocker < 0 && std::strcmp(point, gLockAt) == 0) {
        gFolderLocker = ::open(gLockedFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::flock(gFolderLocker, LOCK_EX | LOCK_NB);
    }
}

// A step that failed stays the row's status when a later step finds the
// folder busy: here the execute bits that could not be cleared (the
// extension waits for them), and the resource fork's write that follows.
TEST(LockFaults, ABusyLaterStepKeepsTheFailureOfAnEarlierOne)
{
    const ScopedLog log;
    const WaitBound noWait(std::chrono::milliseconds(0));
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(
        classic::build(root, {{"Note", clip, {}, classic::FinderInfo{"clpt", "MACS"}, 0755}}));
    gLockedFolder = root;
    gLockAt = MainWinEngine::kForkSourceReadWritePoint;
    forks::setWritePointHook(lockFolderAtPoint);
    syscallfaults::arm({Call::Chmod, 1, EIO});
    bool ended = false;
    const std::vector<ProcessingResultPtr> rows = runOnce(root, ended);
    syscallfaults::disarm();
    forks::setWritePointHook(nullptr);
    const bool locked = gFolderLocker >= 0;
    ::close(gFolderLocker);
    gFolderLocker = -1;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(locked);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->status, QStringLiteral("failed (Input/output error)"));
    EXPECT_TRUE(rows[0]->canUpdate) << "the busy step may be tried again";
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._Note", "Note"}));
    EXPECT_EQ(testfiles::permissions(root + "/Note"), 0755u);
    EXPECT_EQ(log.lines(), QList<QByteArray>{});
}

// Of two steps that fail, the first gives the row's status: here the
// execute bits that could not be cleared, then the resource fork's write
// on a full disk.
TEST(LockFaults, ALaterFailureKeepsTheFailureOfAnEarlierOne)
{
    const ScopedLog log;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(
        classic::build(root, {{"Note", clip, {}, classic::FinderInfo{"clpt", "MACS"}, 0755}}));
    syscallfaults::arm({Call::Chmod, 1, EIO, nullptr, root.constData()}, {Call::Write, 1, ENOSPC});
    bool ended = false;
    const std::vector<ProcessingResultPtr> rows = runOnce(root, ended);
    const bool bothFailed = syscallfaults::calls(Call::Write) > 0;
    syscallfaults::disarm();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(bothFailed) << "the resource fork was not written";
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->status, QStringLiteral("failed (Input/output error)"));
    EXPECT_EQ(testfiles::permissions(root + "/Note"), 0755u);
}

} // namespace
