// A folder whose lock another process keeps (anyone who may read a folder
// may lock it): the files there are listed "folder busy" once the bounded
// wait ends, nothing is written there, other folders go on, and Stop or
// closing the window ends the wait at once.
#include "EngineHarness.h"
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
#include <fcntl.h>
#include <functional>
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

// Another process that holds a folder's lock, stopped, for as long as this
// object lives.
class ForeignLock {
public:
    explicit ForeignLock(const QByteArray &folder)
        : mPid(childprocess::startStopped([&folder] {
              const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
              if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                  return 1;
              ::raise(SIGSTOP);
              return 0;
          }))
    {
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    bool held() const { return mPid > 0; }
    // Ends the holder, and so frees the lock.
    void release()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid;
};

class WaitBound {
public:
    explicit WaitBound(milliseconds bound) { forks::FolderLock::setWaitBoundForTesting(bound); }
    ~WaitBound() { forks::FolderLock::setWaitBoundForTesting(milliseconds(0)); }
};

std::atomic<bool> gWaiting{false};
// Done once, on the writer's thread, when it starts to wait for a lock.
std::function<void()> gOnWaiting;

void noteWaiting(const char *point)
{
    if (std::strcmp(point, forks::kFolderLockWaiting) != 0)
        return;
    gWaiting = true;
    if (gOnWaiting)
        std::exchange(gOnWaiting, nullptr)();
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

TEST_F(BusyFolder, FilesThereAreListedBusyAndLeftAsTheyWereWhileOtherFoldersGoOn)
{
    const WaitBound bound(milliseconds(50));
    const ForeignLock lock(at("shared"));
    ASSERT_TRUE(lock.held());
    const QList<QByteArray> before = testfiles::namesIn(at("shared"));
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    expectResults(window, root,
                  {{.path = "own/Other.textClipping", .status = "√ (updated)", .updated = true},
                   {.path = "shared/Note.textClipping", .status = "folder busy"},
                   {.path = "shared/Site.webloc", .status = "folder busy"},
                   {.path = "shared/readme",
                    .status = "folder busy",
                    .newExt = "txt",
                    .typeFromFileCmd = "ASCII text"},
                   {.path = "shared/report", .status = "folder busy", .newExt = "pdf"}});
    EXPECT_EQ(testfiles::namesIn(at("shared")), before);
    EXPECT_EQ(testfiles::readFile(at("shared/Note.textClipping")), QByteArray());
    EXPECT_EQ(forks::resourceForkLength(at("shared/Site.webloc")), 0);
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Add data fork to '" + at("own/Other.textClipping") + "'"});
}

// Stop and closing the window end the wait at once (quitting closes every
// window); meanwhile writers of other folders are not held up. The wait's
// bound is far above what Stop takes on a loaded machine, yet short: a
// wait that ignores Stop ends at the bound and fails here by name.
TEST_F(BusyFolder, StopAndClosingEndTheWaitAtOnce)
{
    constexpr std::chrono::seconds kBound(60);
    const WaitBound bound(kBound);
    forks::setWritePointHook(noteWaiting);
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closing" : "Stop");
        gWaiting = false;
        const ForeignLock lock(at("shared"));
        ASSERT_TRUE(lock.held());
        auto window = std::make_unique<HeadlessWindow>();
        window->updateChk = true;
        window->queue(at("shared/Note.textClipping"));
        const auto started = std::chrono::steady_clock::now();
        window->startChecking();
        ASSERT_TRUE(waits::until([] { return gWaiting.load(); }));
        EXPECT_EQ(forks::writeFinderInfo(at("own/Other.textClipping"),
                                         fixture::finderInfo("clpt", "MACS")),
                  forks::Status::Ok);
        if (closing) {
            window->closeEngine();
            window->tick();
        } else {
            window->requestCancel();
            ASSERT_TRUE(window->waitForEnd());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, kBound)
            << "the wait ran to its bound";
        ASSERT_EQ(window->listed.size(), 1u);
        EXPECT_EQ(window->listed[0]->status, QStringLiteral("folder busy"));
        EXPECT_EQ(testfiles::readFile(at("shared/Note.textClipping")), QByteArray());
    }
    forks::setWritePointHook(nullptr);
}

// A folder swapped for a link while a writer waits for its lock: once the
// lock is free, the change goes through the folder as it was listed (its
// descriptor), now under the link's old name, never through the link.
TEST_F(BusyFolder, WriterThatWaitedWritesIntoTheFolderAsListed)
{
    const QByteArray outside = QFile::encodeName(dir.path()) + "/outside";
    ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
    const QByteArray webloc = classic::webloc("http://example.com/");
    ASSERT_TRUE(classic::build(outside, {{"Site.webloc", webloc}}));
    ASSERT_TRUE(classic::build(root, {{"solo/Site.webloc", webloc}}));
    const QByteArray link = at("link");
    ASSERT_EQ(::symlink(outside.constData(), link.constData()), 0);
    const QList<QByteArray> outsideBefore = testfiles::namesIn(outside);

    const WaitBound bound(std::chrono::seconds(60));
    ForeignLock lock(at("solo"));
    ASSERT_TRUE(lock.held());
    gOnWaiting = [&] {
        ::renameat2(AT_FDCWD, link.constData(), AT_FDCWD, at("solo").constData(), RENAME_EXCHANGE);
        lock.release();
    };
    gWaiting = false;
    forks::setWritePointHook(noteWaiting);
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(at("solo"));
    const bool ended = window.runToEnd();
    forks::setWritePointHook(nullptr);
    gOnWaiting = nullptr;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(gWaiting);

    EXPECT_GT(forks::resourceForkLength(link + "/Site.webloc"), 0) << "the folder as listed";
    EXPECT_EQ(testfiles::namesIn(outside), outsideBefore);
    EXPECT_EQ(forks::resourceForkLength(outside + "/Site.webloc"), 0);
}

} // namespace
