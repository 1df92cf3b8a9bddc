// The queue, the worker's run control and the folder walk.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "framework/ProcessRunner.h"
#include "support/AppleDoubleFixture.h"
#include "support/Waits.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using classic::File;
using classic::FinderInfo;

const std::vector<rsrcfixture::Type> kClippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

class RunControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/tree";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    }
    QByteArray at(const QByteArray &relative) const { return root + '/' + relative; }
    std::vector<QByteArray> listedPaths(const HeadlessWindow &window) const
    {
        std::vector<QByteArray> paths;
        for (const ProcessingResultPtr &r : window.listed)
            paths.push_back(r->path.mid(root.size() + 1));
        return paths;
    }

    QTemporaryDir dir;
    QByteArray root;
    ScopedLog log;
};

TEST_F(RunControl, QueueKeepsOneEntryPerItemWithTheLatestFlags)
{
    ASSERT_TRUE(classic::build(root, {{"a", "x"}, {"b", "y"}}));
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(at("a"), -1);
    window.queue(at("b"), -5);
    window.queue(at("a"), 2);
    window.AddFileForProcessing(nullptr, 1, false);

    const std::lock_guard lock(window.mQueueMutex);
    ASSERT_EQ(window.mURLsToCheck.size(), 2);
    EXPECT_EQ(window.mURLsToCheck.entries()[0].flags, 2);
    EXPECT_EQ(window.mURLsToCheck.entries()[1].flags, 3);
    EXPECT_EQ(window.armed, 3);
}

// Files are resolved as they are queued: the files of one folder hold that
// folder once, a folder queued is held itself, and a file queued after its
// folder's path was given to another folder is held in that other folder.
TEST_F(RunControl, QueuedItemsAreResolvedWhenTheyAreQueued)
{
    ASSERT_TRUE(classic::build(root, {{"sub/a", "x"}, {"sub/b", "y"}, {"other/c", "z"}}));
    HeadlessWindow window;
    window.queue(at("sub/a"), 0);
    window.queue(at("sub/b"), 0);
    window.queue(at("sub"), 0);
    ASSERT_EQ(::rename(at("sub").constData(), at("sub moved").constData()), 0);
    ASSERT_EQ(::rename(at("other").constData(), at("sub").constData()), 0);
    window.queue(at("sub/c"), 0);

    const std::lock_guard lock(window.mQueueMutex);
    const QList<UrlQueue::Entry> &entries = window.mURLsToCheck.entries();
    ASSERT_EQ(entries.size(), 4);
    for (const UrlQueue::Entry &entry : entries)
        ASSERT_NE(entry.item.place, nullptr) << entry.url.toStdString();
    struct stat moved {
    }, now{};
    ASSERT_EQ(::stat(at("sub moved").constData(), &moved), 0);
    ASSERT_EQ(::stat(at("sub").constData(), &now), 0);
    EXPECT_EQ(entries[0].item.place, entries[1].item.place);
    EXPECT_FALSE(entries[0].item.place->isFolder);
    EXPECT_TRUE(entries[2].item.place->isFolder);
    EXPECT_NE(entries[3].item.place->held, entries[0].item.place->held);
    for (const int i : {0, 2})
        EXPECT_EQ(entries[i].item.place->held->inode(), moved.st_ino) << i;
    EXPECT_EQ(entries[3].item.place->held->inode(), now.st_ino);
}

TEST_F(RunControl, WalkSkipsGitBundlesAndWorkingAliasesBelowTheQueuedFolder)
{
    ASSERT_TRUE(classic::build(
        root, {{"b.textClipping", "", kClippingRsrc},
               {".git/inside.textClipping", "", kClippingRsrc},
               {"App.app/Contents/inside.textClipping", "", kClippingRsrc},
               {"sub/deep/a.textClipping", "", kClippingRsrc},
               {"sub/Good alias", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0x8000}},
               {"sub/Old alias", classic::bookmark()}}));
    ASSERT_EQ(::symlink(at("b.textClipping").constData(), at("link.textClipping").constData()), 0);

    HeadlessWindow window;
    window.queue(root);
    window.queue(at(".git"));
    ASSERT_TRUE(window.runToEnd());
    EXPECT_EQ(listedPaths(window),
              (std::vector<QByteArray>{"b.textClipping", "sub/Old alias", "sub/deep/a.textClipping",
                                       ".git/inside.textClipping"}));
    EXPECT_EQ(window.started, 1);
    EXPECT_EQ(window.finished, 1);
    EXPECT_EQ(window.controlsShown, 1);
}

TEST_F(RunControl, QueuedSymlinkIsExaminedButNeverWrittenThrough)
{
    // The link has resources of its own and an empty target: the data-fork
    // writer's stream refuses to write through the link.
    ASSERT_TRUE(classic::build(root, {{"target", ""}}));
    ASSERT_EQ(::symlink("target", at("link.textClipping").constData()), 0);
    ASSERT_EQ(forks::writeResourceFork(at("link.textClipping"), rsrcfixture::fork(kClippingRsrc)),
              forks::Status::Ok);
    HeadlessWindow window;
    window.queue(at("link.textClipping"), 1);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, "not writable");
    EXPECT_EQ(testfiles::readFile(at("target")), QByteArray(""));
    EXPECT_TRUE(log.lines().isEmpty());
}

// A file queued through a path that leads through a symlinked folder (the
// path the user chose) is repaired in the folder the link leads to.
TEST_F(RunControl, FileQueuedThroughALinkedFolderIsRepaired)
{
    ASSERT_TRUE(classic::build(root, {{"real/Note.textClipping", "", kClippingRsrc}}));
    ASSERT_EQ(::symlink("real", at("linked").constData()), 0);
    HeadlessWindow window;
    window.queue(at("linked/Note.textClipping"), 1);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, "√ (updated)");
    EXPECT_FALSE(testfiles::readFile(at("real/Note.textClipping")).isEmpty());
}

TEST_F(RunControl, StrangeNamesAreHandledAsBytesAndNeverReachAShell)
{
    const QByteArray name = "it's $(touch PWNED) `touch PWNED`; \xff\xfe name";
    ASSERT_TRUE(classic::build(root, {{name, "plain text\n"}}));
    HeadlessWindow window;
    window.queue(root, 1);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, "added ext");
    EXPECT_TRUE(testfiles::exists(at(name + ".txt")));
    EXPECT_FALSE(testfiles::exists(at("PWNED")));
    EXPECT_FALSE(testfiles::exists("PWNED"));
    // The log names the bytes that are not UTF-8 and the quote in escaped form.
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Rename '" +
                                at("it\\'s $(touch PWNED) `touch PWNED`; \\xFF\\xFE name") +
                                "' by adding extension '.txt'"});
}

TEST_F(RunControl, EveryResultOfARunIsDelivered)
{
    std::vector<File> files;
    for (int i = 0; i < 300; ++i)
        files.push_back(
            {"many/" + QByteArray::number(1000 + i) + ".textClipping", "", kClippingRsrc});
    ASSERT_TRUE(classic::build(root, files));
    HeadlessWindow window;
    window.queue(root);
    window.startChecking();
    // Tick while the worker appends, as the result timer does.
    ASSERT_TRUE(window.waitForEnd());
    ASSERT_EQ(window.listed.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(window.listed[size_t(i)]->path,
                  at("many/" + QByteArray::number(1000 + i) + ".textClipping"));
}

TEST_F(RunControl, CancelStopsTheWalkAfterTheFileUnderExamination)
{
    ASSERT_TRUE(classic::build(root, {{"a/1", "one\n"}, {"a/2", "two\n"}, {"b/3", "three\n"}}));
    HeadlessWindow window;
    const ScopedRunner runner([&window] { window.requestCancel(); });
    window.queue(at("a"));
    window.queue(at("b"));
    ASSERT_TRUE(window.runToEnd());
    EXPECT_EQ(listedPaths(window), std::vector<QByteArray>{"a/1"});
    EXPECT_EQ(window.finished, 1);
}

TEST_F(RunControl, ClosingDuringARunStopsAndJoinsTheWorker)
{
    ASSERT_TRUE(classic::build(root, {{"1", "one\n"}, {"2", "two\n"}}));
    std::atomic<bool> entered{false};
    auto window = std::make_unique<HeadlessWindow>();
    HeadlessWindow *raw = window.get();
    const ScopedRunner runner([&entered, raw] {
        entered = true;
        // Hold the worker inside the first file until the window closes.
        while (!raw->mClosing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    window->queue(root);
    window->startChecking();
    ASSERT_TRUE(waits::until([&entered] { return entered.load(); }));
    window->closeEngine();
    window->tick();
    EXPECT_EQ(window->listed.size(), 1u); // the file under examination is finished
    QCoreApplication::processEvents();
    EXPECT_EQ(window->finished, 0); // a closing window gets no end-of-run call
    window.reset();
    QCoreApplication::processEvents(); // nothing left pending for the destroyed window
}

TEST_F(RunControl, CompanionWrittenByACommandDuringTheWalkIsSeen)
{
    // "a" makes the walk run the file-type command; meanwhile something
    // gives "z" (listed without a companion) Finder info behind the fork
    // store's back. "z" must be examined with it.
    ASSERT_TRUE(classic::build(root, {{"a", "plain text\n"}, {"z", "plain text\n"}}));
    const QByteArray companion = forks::companionPath(at("z"));
    const ScopedRunner runner([&companion] {
        if (!testfiles::exists(companion))
            testfiles::writeFile(
                companion, fixture::companion(
                               {{forks::kEntryFinderInfo, fixture::finderInfo("PDF ", "CARO")}}));
    });
    HeadlessWindow window;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(listedPaths(window), (std::vector<QByteArray>{"a", "z"}));
    // Typed by its Finder info, not by the file-type command.
    EXPECT_EQ(window.listed[1]->uti, "com.adobe.pdf");
    EXPECT_EQ(window.listed[1]->typeFromFileCmd, "");
}

TEST_F(RunControl, ItemsQueuedDuringARunAreExaminedRightAfterIt)
{
    ASSERT_TRUE(classic::build(root, {{"first", "one\n"}, {"second", "two\n"}}));
    HeadlessWindow window;
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    const ScopedRunner runner([&] {
        if (!entered.exchange(true)) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    window.queue(at("first"));
    window.startChecking();
    ASSERT_TRUE(waits::until([&entered] { return entered.load(); }));
    window.queue(at("second"));
    window.startChecking(); // the start timer fires while the run goes on
    release = true;
    ASSERT_TRUE(waits::until([&window] {
        window.tick();
        return !window.isRunning() && window.listed.size() == 2;
    }));
    EXPECT_EQ(listedPaths(window), (std::vector<QByteArray>{"first", "second"}));
    EXPECT_EQ(window.started, 2);
    EXPECT_EQ(window.finished, 1);
}

} // namespace
