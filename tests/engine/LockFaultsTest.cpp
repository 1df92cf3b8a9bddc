// Folder locks and failed calls: a folder whose lock another process holds
// gets no change, and no entry made, renamed or removed at any moment of the
// run, whichever open of the run fails (a folder that could not be opened
// to be locked is not taken for one without locks), and a step that finds
// the folder busy hides no earlier failure.
#include "EngineHarness.h"
#include "ForeignLock.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderLock.h"
#include "forks/WritePoints.h"
#include "forks/WriteTemporaries.h"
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
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Every entry made, moved in or out, or removed in a folder while this
// lives, as "create name", "moved-to name", "moved-from name", "delete
// name": a temporary made and removed again between two looks at the
// listing is seen too.
class EntryWatch {
public:
    explicit EntryWatch(const QByteArray &folder) : mFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (mFd >= 0)
            mWatch = ::inotify_add_watch(mFd, folder.constData(),
                                         IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
    ~EntryWatch()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    EntryWatch(const EntryWatch &) = delete;
    EntryWatch &operator=(const EntryWatch &) = delete;

    bool watching() const { return mWatch >= 0; }

    std::vector<std::string> events() const
    {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(mFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if (event->mask & IN_Q_OVERFLOW)
                    seen.push_back("(events lost)");
                if (event->mask & IN_CREATE)
                    seen.push_back("create " + name);
                if (event->mask & IN_MOVED_TO)
                    seen.push_back("moved-to " + name);
                if (event->mask & IN_MOVED_FROM)
                    seen.push_back("moved-from " + name);
                if (event->mask & IN_DELETE)
                    seen.push_back("delete " + name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int mFd;
    int mWatch = -1;
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "; ";
    return text;
}

// In a folder whose lock another writer holds, a run that would make each
// kind of change there (a data fork streamed into a temporary and renamed
// over a clipping's or a location's empty one, a new companion and its
// temporary, a file renamed with its companion or alone, execute bits
// cleared before a rename, an alias's Finder info through the helper, an
// alias rewritten, a killed writer's temporary removed) lists each file
// "folder busy" and makes no entry there at any moment: nothing is made,
// renamed or removed, not even a temporary that would go again, whether
// the run waits for the lock or has spent its wait. The folder ends as it
// was, names, modes and bytes.
TEST(LockFaults, AFolderAnotherWriterHoldsGetsNoEntryAtAnyMoment)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const std::vector<rsrcfixture::Type> url = {
        {"url ", {{256, std::nullopt, "http://example.com/"}}}};
    const std::vector<classic::File> files = {
        {"Note.textClipping", "", text},
        {"Site.webloc", "", url},
        {"Link.webloc", classic::webloc("http://example.com/")},
        {"Clip", "", text, classic::FinderInfo{"clpt", "MACS"}},
        {"report", "%PDF-1.4\n", {}, classic::FinderInfo{"PDF ", "prvw"}},
        {"script", "%PDF-1.4\n", {}, classic::FinderInfo{"PDF ", "prvw"}, 0755},
        {"readme", "plain words\n"},
        {"Old alias", classic::bookmark()},
        {"Alias with info", classic::bookmark(), {}, classic::FinderInfo{"fdrp", "MACS", 0}},
    };
    // A killed writer's temporary, which a run would remove.
    const classic::File leftover{QByteArray(forks::writetemp::kFileReplacementPrefix) + "Dead01",
                                 "bplist00"};
    for (const std::chrono::milliseconds bound :
         {std::chrono::milliseconds(50), std::chrono::milliseconds(0)}) {
        SCOPED_TRACE("wait bound " + std::to_string(bound.count()) + " ms");
        const ScopedLog log;
        const WaitBound wait(bound);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path()) + "/held";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        ASSERT_TRUE(classic::build(root, files));
        ASSERT_TRUE(classic::build(root, {leftover}));
        const auto before = testfiles::entriesOf(root);
        const ForeignLock lock(root);
        ASSERT_TRUE(lock.held());
        const EntryWatch watch(root);
        ASSERT_TRUE(watch.watching());
        bool ended = false;
        const std::vector<ProcessingResultPtr> rows = runOnce(root, ended);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(joined(watch.events()), "");
        const auto after = testfiles::entriesOf(root);
        for (const auto &[name, entry] : after) {
            const auto was = before.find(name);
            EXPECT_TRUE(was != before.end() && was->second == entry) << name.constData();
        }
        EXPECT_EQ(after.size(), before.size());
        std::map<std::string, std::string> listed;
        for (const ProcessingResultPtr &row : rows) {
            listed[row->path.mid(root.size() + 1).toStdString()] = row->status.toStdString();
            EXPECT_TRUE(row->canUpdate) << row->path.constData();
        }
        std::map<std::string, std::string> busy;
        for (const classic::File &f : files)
            busy[f.name.toStdString()] = "folder busy";
        EXPECT_EQ(listed, busy);
        EXPECT_TRUE(log.lines().isEmpty());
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

} // namespace
