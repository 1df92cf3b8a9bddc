// A folder whose lock another process keeps (anyone who may read a folder
// may lock it): the files there are listed "folder busy" once the bounded
// wait ends, a run waits once however many folders are busy, nothing is written
// there, other folders go on, and Stop or closing the window ends the wait
// at once, the xattr helper's included.
#include "EngineHarness.h"
#include "ForeignLock.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/Waits.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

// The case tables name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using classic::FinderInfo;
using std::chrono::milliseconds;

const std::vector<rsrcfixture::Type> kClippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

std::atomic<bool> gWaiting{false};
// Every wait for a folder lock this process began.
std::atomic<int> gWaits{0};
// Done once, on the writer's thread, when it starts to wait for a lock.
std::function<void()> gOnWaiting;

void noteWaiting(const char *point)
{
    if (std::strcmp(point, forks::kFolderLockWaiting) != 0)
        return;
    gWaiting = true;
    ++gWaits;
    if (gOnWaiting)
        std::exchange(gOnWaiting, nullptr)();
}

// Counts the waits for folder locks while it lives.
class WaitCounter {
public:
    WaitCounter()
    {
        gWaits = 0;
        gWaiting = false;
        forks::setWritePointHook(noteWaiting);
    }
    ~WaitCounter() { forks::setWritePointHook(nullptr); }
};

// Runs the real commands and keeps, for each xattr write, its wait bound
// (-t) and how it ended.
class RecordingRunner : public ProcessRunner {
public:
    struct Write {
        QByteArray bound;
        ProcessResult result;
    };
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        const qsizetype t = arguments.indexOf("-t");
        if (t >= 0 && t + 1 < arguments.size()) {
            mWriteStarted = true;
            const ProcessResult result = ProcessRunner::run(program, arguments, options);
            const std::lock_guard lock(mMutex);
            mWrites.push_back({arguments[t + 1], result});
            return result;
        }
        return ProcessRunner::run(program, arguments, options);
    }
    std::vector<Write> writes() const
    {
        const std::lock_guard lock(mMutex);
        return mWrites;
    }
    bool writeStarted() const { return mWriteStarted; }

private:
    mutable std::mutex mMutex;
    mutable std::vector<Write> mWrites;
    mutable std::atomic<bool> mWriteStarted{false};
};

class ScopedRecorder {
public:
    ScopedRecorder() : runner(std::make_shared<RecordingRunner>())
    {
        ProcessRunner::setCurrent(runner);
    }
    ~ScopedRecorder() { ProcessRunner::setCurrent(nullptr); }
    std::shared_ptr<RecordingRunner> runner;
};

// True once a child of this process runs the xattr helper and sleeps (its
// wait for the lock backs off in sleeps).
bool helperSleeping()
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(proc)) {
        const QByteArray stat = testfiles::readFile(QByteArray("/proc/") + entry->d_name + "/stat");
        // "pid (comm) state ppid ..."
        const qsizetype close = stat.lastIndexOf(')');
        if (!stat.contains("(xattr)") || close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "S" && fields[1].toInt() == ::getpid())
            found = true;
    }
    ::closedir(proc);
    return found;
}

class BusyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/tree";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        ASSERT_TRUE(
            classic::build(root, {{"shared/Note.textClipping", "", kClippingRsrc},
                                  {"shared/Site.webloc", classic::webloc("http://example.com/")},
                                  {"shared/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},
                                  {"shared/readme", "plain words\n"}, // no companion
                                  {"own/Other.textClipping", "", kClippingRsrc}}));
    }
    QByteArray at(const QByteArray &relative) const { return root + '/' + relative; }

    QTemporaryDir dir;
    QByteArray root;
    ScopedLog log;
};

// What a file of each kind needs in a folder: a data fork (clipping), a
// resource fork (location), a rename (file(1) type, type code), both a
// rename and a data fork (a clipping without extension), Finder info
// through the xattr helper (alias).
std::vector<classic::File> filesIn(const QByteArray &folder)
{
    return {{folder + "/Note.textClipping", "", kClippingRsrc},
            {folder + "/Site.webloc", classic::webloc("http://example.com/")},
            {folder + "/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},
            {folder + "/readme", "plain words\n"}, // no companion
            {folder + "/Clip", "", kClippingRsrc, FinderInfo("clpt", "MACS")},
            {folder + "/Old alias", classic::bookmark()}};
}

std::vector<Expected> busyRows(const QByteArray &folder)
{
    return {
        {.path = folder + "/Note.textClipping", .status = "folder busy", .canUpdate = true},
        {.path = folder + "/Site.webloc", .status = "folder busy", .canUpdate = true},
        {.path = folder + "/report", .status = "folder busy", .canUpdate = true, .newExt = "pdf"},
        {.path = folder + "/readme",
         .status = "folder busy",
         .canUpdate = true,
         .newExt = "txt",
         .typeFromFileCmd = "ASCII text"},
        {.path = folder + "/Clip",
         .status = "folder busy",
         .canUpdate = true,
         .newExt = "textClipping"},
        {.path = folder + "/Old alias",
         .status = "folder busy",
         .canUpdate = true,
         .kind = "Alias file"}};
}

// However many folders are busy, however many files each holds and however
// many locked steps each file needs, a run waits once (in this process or
// in the helper): the first busy folder waits the bound, every later one is
// tried once. Every file there is listed "folder busy", may be updated again
// later, and is left as it was.
TEST_F(BusyFolder, ARunWaitsOnceHoweverManyFoldersAreBusy)
{
    const QList<QByteArray> busy = {"first", "second", "third", "fourth"};
    std::vector<classic::File> files;
    for (const QByteArray &folder : busy) {
        for (const classic::File &f : filesIn(folder))
            files.push_back(f);
    }
    ASSERT_TRUE(classic::build(root, files));
    const WaitBound bound(milliseconds(50));
    std::vector<std::unique_ptr<ForeignLock>> locks;
    for (const QByteArray &folder : busy) {
        locks.push_back(std::make_unique<ForeignLock>(at(folder)));
        ASSERT_TRUE(locks.back()->held());
    }
    const QList<QByteArray> before = testfiles::namesIn(at("first"));
    const WaitCounter waits;
    const ScopedRecorder recorder;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    for (const QByteArray &folder : busy)
        window.queue(at(folder));
    window.queue(at("own"));
    ASSERT_TRUE(window.runToEnd());

    std::vector<Expected> expected;
    for (const QByteArray &folder : busy) {
        for (const Expected &e : busyRows(folder))
            expected.push_back(e);
    }
    expected.push_back(
        {.path = "own/Other.textClipping", .status = "√ (updated)", .updated = true});
    expectResults(window, root, expected);
    int helperWaits = 0;
    for (const RecordingRunner::Write &w : recorder.runner->writes()) {
        EXPECT_EQ(w.result.exitCode, 4);
        helperWaits += w.bound != "0";
    }
    EXPECT_EQ(recorder.runner->writes().size(), size_t(busy.size()));
    EXPECT_EQ(gWaits + helperWaits, 1);
    EXPECT_EQ(testfiles::namesIn(at("first")), before);
    EXPECT_EQ(testfiles::readFile(at("first/Note.textClipping")), QByteArray());
    EXPECT_EQ(forks::resourceForkLength(at("first/Site.webloc")), 0);
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Add data fork to '" + at("own/Other.textClipping") + "'"});

    // Update Now on each busy row, once the folder is free, asks again for
    // every change the row waits for, the extension included.
    locks[0]->release(); // "first"
    HeadlessWindow again;
    for (const ProcessingResultPtr &r : window.listed)
        if (r->canUpdate && r->path.startsWith(at("first/")))
            again.queue(r->f->NativePath(), MainWinEngine::updateFlagsFor(*r));
    ASSERT_TRUE(again.runToEnd());
    expectResults(again, root,
                  {{.path = "first/Note.textClipping", .status = "√ (updated)", .updated = true},
                   {.path = "first/Site.webloc", .status = "√ (updated)", .updated = true},
                   {.path = "first/report",
                    .status = "added ext",
                    .didAddExt = true,
                    .nameAfter = "first/report.pdf"},
                   {.path = "first/readme",
                    .status = "added ext",
                    .didAddExt = true,
                    .typeFromFileCmd = "ASCII text",
                    .nameAfter = "first/readme.txt"},
                   {.path = "first/Clip",
                    .status = "√ (updated)",
                    .updated = true,
                    .didAddExt = true,
                    .nameAfter = "first/Clip.textClipping"},
                   {.path = "first/Old alias",
                    .status = "√ (updated)",
                    .updated = true,
                    .kind = "Alias file"}});
}

// Where a folder has no locks at all (some network volumes), a file there
// whose companion would have to move with a rename is listed as such, not
// as busy: no later run could do better. Companion writes go on.
TEST_F(BusyFolder, AFolderWithoutLocksIsListedAsSuch)
{
    ASSERT_TRUE(
        classic::build(root, {{"net/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},
                              {"net/Site.webloc", classic::webloc("http://example.com/")}}));
    forks::FolderLock::setLocksRefusedForTesting(true);
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(at("net"));
    const bool ended = window.runToEnd();
    forks::FolderLock::setLocksRefusedForTesting(false);
    ASSERT_TRUE(ended);
    expectResults(window, root,
                  {{.path = "net/report", .status = "folder cannot be locked", .newExt = "pdf"},
                   {.path = "net/Site.webloc", .status = "√ (updated)", .updated = true}});
    EXPECT_EQ(testfiles::namesIn(at("net")),
              (QList<QByteArray>{"._Site.webloc", "._report", "Site.webloc", "report"}));
}

// Stop and closing the window end a wait at once: the engine's own, the
// xattr helper's (its process is ended), and that of a second window whose
// examination of the same file waits for the first window's (quitting
// closes every window).
// Meanwhile writers of other folders are not held up. The wait's bound is
// the usual backstop, far above what Stop takes on a loaded machine: a wait
// that ignores Stop ends only there, and fails here by name.
TEST_F(BusyFolder, StopAndClosingEndEveryWaitAtOnce)
{
    ASSERT_TRUE(classic::build(root, {{"shared/Old alias", classic::bookmark()}}));
    constexpr std::chrono::seconds kBound(waits::kBackstopSeconds);
    const WaitBound bound(kBound);
    enum class Waiter { Engine, Helper, OtherWindow };
    struct Case {
        const char *name;
        Waiter waiter;
        bool closing;
    };
    for (const Case &c : {Case{"engine, Stop", Waiter::Engine, false},
                          Case{"engine, closing", Waiter::Engine, true},
                          Case{"helper, Stop", Waiter::Helper, false},
                          Case{"helper, closing", Waiter::Helper, true},
                          Case{"other window, Stop", Waiter::OtherWindow, false}}) {
        SCOPED_TRACE(c.name);
        const WaitCounter waits;
        const ScopedRecorder recorder;
        const ForeignLock lock(at("shared"));
        ASSERT_TRUE(lock.held());
        auto window = std::make_unique<HeadlessWindow>();
        window->updateChk = true;
        const bool helper = c.waiter == Waiter::Helper;
        window->queue(at(helper ? "shared/Old alias" : "shared/Note.textClipping"));
        const auto started = std::chrono::steady_clock::now();
        window->startChecking();
        if (helper)
            ASSERT_TRUE(waits::until([] { return helperSleeping(); }));
        else
            ASSERT_TRUE(waits::until([] { return gWaiting.load(); }));
        EXPECT_EQ(forks::writeFinderInfo(at("own/Other.textClipping"),
                                         fixture::finderInfo("clpt", "MACS")),
                  forks::Status::Ok);
        HeadlessWindow *stopped = window.get();
        std::unique_ptr<HeadlessWindow> other;
        if (c.waiter == Waiter::OtherWindow) {
            other = std::make_unique<HeadlessWindow>();
            other->updateChk = true;
            other->queue(at("shared/Note.textClipping"));
            other->startChecking();
            stopped = other.get();
        }
        if (c.closing) {
            stopped->closeEngine();
            stopped->tick();
        } else {
            stopped->requestCancel();
            ASSERT_TRUE(stopped->waitForEnd());
        }
        if (other) {
            EXPECT_TRUE(other->listed.empty());
            EXPECT_TRUE(window->isRunning());
            window->requestCancel();
            ASSERT_TRUE(window->waitForEnd());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, kBound)
            << "the wait ran to its bound";
        ASSERT_EQ(window->listed.size(), 1u);
        EXPECT_EQ(window->listed[0]->status, QStringLiteral("folder busy"));
        EXPECT_TRUE(window->listed[0]->canUpdate);
        EXPECT_EQ(testfiles::readFile(at("shared/Note.textClipping")), QByteArray());
        EXPECT_FALSE(forks::hasFinderInfo(at("shared/Old alias")));
        if (helper) {
            ASSERT_EQ(recorder.runner->writes().size(), 1u);
            EXPECT_TRUE(recorder.runner->writes()[0].result.stopped);
        }
    }
}

// A second window's run is not held up by the first window's wait for a
// busy folder: while that wait lasts (it ends after the short bound only
// once the second run is over), a file of another folder is examined and
// repaired in the second window.
TEST_F(BusyFolder, AnotherWindowsRunGoesOnWhileAWindowWaitsForABusyFolder)
{
    const WaitBound bound(milliseconds(50));
    const ForeignLock lock(at("shared"));
    ASSERT_TRUE(lock.held());
    HeadlessWindow other;
    other.updateChk = true;
    other.queue(at("own/Other.textClipping"));
    bool otherEnded = false;
    gOnWaiting = [&] { otherEnded = other.runToEnd(); };
    const WaitCounter waits;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(at("shared/Note.textClipping"));
    const bool ended = window.runToEnd();
    gOnWaiting = nullptr;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(gWaiting);
    EXPECT_TRUE(otherEnded) << "the second window waited for the first one's folder";
    ASSERT_EQ(other.listed.size(), 1u);
    EXPECT_EQ(other.listed[0]->status, QStringLiteral("√ (updated)"));
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, QStringLiteral("folder busy"));
}

// A folder swapped for a link while a writer waits for its lock: once the
// lock is free, the writer finds under it that the folder is no longer in
// place and changes nothing, neither through the link nor in the folder
// under its new name: no fork is written, no file renamed. (A move after
// that check: MovedFolder tests.)
TEST_F(BusyFolder, WriterThatWaitedWritesIntoTheFolderAsListed)
{
    struct Case {
        const char *label;
        classic::File file;
        bool update, addExt;
    };
    const Case cases[] = {
        {"fork write", {"Site.webloc", classic::webloc("http://example.com/")}, true, false},
        {"rename", {"readme", "plain words\n", {}, FinderInfo("TEXT", "ttxt")}, false, true},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray stem = QByteArray::number(++number);
        const QByteArray outside = QFile::encodeName(dir.path()) + "/outside" + stem;
        const QByteArray solo = at("solo" + stem);
        const QByteArray link = at("link" + stem);
        ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
        ASSERT_TRUE(classic::build(outside, {c.file}));
        classic::File inSolo = c.file;
        inSolo.name = "solo" + stem + '/' + c.file.name;
        ASSERT_TRUE(classic::build(root, {inSolo}));
        ASSERT_EQ(::symlink(outside.constData(), link.constData()), 0);
        const QList<QByteArray> outsideBefore = testfiles::namesIn(outside);
        const QList<QByteArray> soloBefore = testfiles::namesIn(solo);

        const WaitBound bound(std::chrono::seconds(60));
        ForeignLock lock(solo);
        ASSERT_TRUE(lock.held());
        gOnWaiting = [&] {
            ::renameat2(AT_FDCWD, link.constData(), AT_FDCWD, solo.constData(), RENAME_EXCHANGE);
            lock.release();
        };
        gWaiting = false;
        forks::setWritePointHook(noteWaiting);
        HeadlessWindow window;
        window.updateChk = c.update;
        window.addExtChk = c.addExt;
        window.queue(solo);
        const bool ended = window.runToEnd();
        forks::setWritePointHook(nullptr);
        gOnWaiting = nullptr;
        ASSERT_TRUE(ended);
        ASSERT_TRUE(gWaiting);

        ASSERT_EQ(window.listed.size(), 1u);
        EXPECT_EQ(window.listed[0]->status, QStringLiteral("folder changed"));
        // The folder as listed is now at the link's name.
        EXPECT_EQ(testfiles::namesIn(link), soloBefore);
        EXPECT_EQ(testfiles::namesIn(outside), outsideBefore);
        EXPECT_EQ(forks::resourceForkLength(link + '/' + c.file.name), 0);
        EXPECT_EQ(forks::resourceForkLength(outside + '/' + c.file.name), 0);
    }
}

// Items dropped together: while the run waits for the first one's folder,
// a folder above the next one is swapped for a link to another user's
// folder with the same names. The next item was resolved when it came: its
// files are listed "folder changed", and nothing is written, neither in the
// folder the link leads to nor in the one dropped; the log names neither.
TEST_F(BusyFolder, ADroppedPathSwappedDuringTheWaitIsNotFollowed)
{
    struct Case {
        const char *label;
        QList<QByteArray> dropped; // below "att/docs"
    };
    const Case cases[] = {
        {"a folder", {""}},
        {"files on their own", {"Note.textClipping", "report", "Site.webloc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir base;
        const QByteArray att = QFile::encodeName(base.path()) + "/att";
        const QByteArray bob = QFile::encodeName(base.path()) + "/bob";
        const QByteArray first = QFile::encodeName(base.path()) + "/first";
        std::vector<classic::File> files;
        for (const QByteArray folder : {"first", "att/docs", "bob/docs"}) {
            for (const classic::File &f : filesIn(folder))
                files.push_back(f);
        }
        ASSERT_TRUE(classic::build(QFile::encodeName(base.path()), files));
        const auto bobBefore = testfiles::entriesOf(bob + "/docs");
        const auto attBefore = testfiles::entriesOf(att + "/docs");

        const WaitBound bound(std::chrono::seconds(60));
        ForeignLock lock(first);
        ASSERT_TRUE(lock.held());
        const WaitCounter waits;
        gOnWaiting = [&] {
            ::rename(att.constData(), (att + " moved").constData());
            ::symlink(bob.constData(), att.constData());
            lock.release();
        };
        ScopedLog runLog;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(first);
        for (const QByteArray &name : c.dropped)
            window.queue(name.isEmpty() ? att + "/docs" : att + "/docs/" + name);
        const bool ended = window.runToEnd();
        gOnWaiting = nullptr;
        ASSERT_TRUE(ended);
        ASSERT_TRUE(gWaiting);

        int changedRows = 0;
        for (const ProcessingResultPtr &r : window.listed) {
            if (!r->path.startsWith(att + '/'))
                continue;
            SCOPED_TRACE(r->path.constData());
            EXPECT_EQ(r->status, QStringLiteral("folder changed"));
            ++changedRows;
        }
        EXPECT_EQ(changedRows, c.dropped.front().isEmpty() ? 6 : int(c.dropped.size()));
        EXPECT_EQ(testfiles::entriesOf(bob + "/docs"), bobBefore) << "the folder linked to";
        EXPECT_EQ(testfiles::entriesOf(att + " moved/docs"), attBefore) << "the folder dropped";
        const QList<QByteArray> lines = runLog.lines();
        EXPECT_FALSE(lines.isEmpty()) << "the first folder is updated once free";
        for (const QByteArray &line : lines) {
            EXPECT_FALSE(line.contains("/att/") || line.contains("/bob/")) << line.constData();
        }
        ::unlink(att.constData());
    }
}

} // namespace
