// A folder of the tree swapped for a symlink or another folder while a run
// is at work in it (another user who owns the folder, timing the swap by
// the run's reading):
// every change the run would make there is refused with "folder changed",
// and nothing outside the tree, nor in the moved folder, is changed.
#include "EngineHarness.h"
#include "corefoundation/StreamEngine.h"
#include "fixtures/ClassicFiles.h"
#include "forks/OwnerIdentity.h"
#include "forks/WritePoints.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <sys/stat.h>

namespace {

using classic::FinderInfo;

const std::vector<rsrcfixture::Type> kClippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

// The files of the folder: the first one makes the run describe it (the
// swap happens then); each later one asks for one kind of change.
const std::vector<classic::File> kFiles = {
    {"0 described first", "plain words\n"},
    {"Note.textClipping", "", kClippingRsrc},                             // data fork
    {"Old alias", classic::bookmark()},                                   // companion (helper)
    {"Site.webloc", classic::webloc("http://example.com/")},              // companion
    {"report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},             // rename
    {"tool", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw"), mode_t(0755)}, // chmod, rename
};

// kFiles, in the folder "shared".
std::vector<classic::File> filesInShared()
{
    std::vector<classic::File> inside;
    for (const classic::File &file : kFiles) {
        classic::File in = file;
        in.name = "shared/" + file.name;
        inside.push_back(in);
    }
    return inside;
}

// Runs the tree at `root` in `window` with Update Files and Add Extension
// on: false when the run did not end.
bool runTree(HeadlessWindow &window, const QByteArray &root)
{
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    return window.runToEnd();
}

// What takes the folder's place: a link to a folder outside the tree, or
// that other folder itself.
TEST(SwappedFolder, NothingIsWrittenThroughTheLinkNorIntoTheMovedFolder)
{
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "swapped for a link" : "swapped for another folder");
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        const QByteArray root = base + "/tree";
        const QByteArray outside = base + "/root only";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
        ASSERT_TRUE(classic::build(root, filesInShared()));
        ASSERT_TRUE(classic::build(outside, kFiles));
        // What is swapped with the folder; it is where the folder goes.
        const QByteArray swapIn = link ? root + "/link" : outside;
        if (link) {
            ASSERT_EQ(::symlink(outside.constData(), swapIn.constData()), 0);
        }
        const auto outsideBefore = testfiles::entriesOf(outside);
        const auto sharedBefore = testfiles::entriesOf(root + "/shared");

        std::atomic<bool> swapped{false};
        const ScopedRunner runner([&] {
            if (!swapped.exchange(true))
                ::renameat2(AT_FDCWD, swapIn.constData(), AT_FDCWD, (root + "/shared").constData(),
                            RENAME_EXCHANGE);
        });
        ScopedLog log;
        HeadlessWindow window;
        ASSERT_TRUE(runTree(window, root));
        ASSERT_TRUE(swapped);

        for (const QByteArray name :
             {"Note.textClipping", "Old alias", "Site.webloc", "report", "tool"}) {
            SCOPED_TRACE(name.constData());
            const ProcessingResult *row = window.resultFor(root + "/shared/" + name);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->status, QStringLiteral("folder changed"));
            EXPECT_FALSE(row->updated);
        }
        EXPECT_EQ(testfiles::entriesOf(root + "/shared"), outsideBefore)
            << "the folder put in its place";
        EXPECT_EQ(testfiles::entriesOf(swapIn), sharedBefore)
            << "the moved folder is left as it was";
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

// A folder moved away while the run works in it (renamed, or renamed and
// another made in its place): every file of its listing gets a row that
// names the file as listed, with its type, and "folder changed", and so
// does every subfolder, which is not walked; nothing is written, neither in
// the moved folder nor in the new one.
TEST(MovedFolder, EveryFileOfTheListingIsListedFolderChanged)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "renamed and replaced" : "renamed");
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        std::vector<classic::File> inside = filesInShared();
        inside.push_back({"shared/sub/Inner.textClipping", "", kClippingRsrc});
        ASSERT_TRUE(classic::build(root, inside));
        const QByteArray shared = root + "/shared";
        const QByteArray moved = root + "/moved";
        const auto sharedBefore = testfiles::entriesOf(shared);
        std::atomic<bool> done{false};
        const ScopedRunner runner([&] {
            if (done.exchange(true))
                return;
            ::rename(shared.constData(), moved.constData());
            if (replaced)
                classic::build(root, {{"shared/Note.textClipping", "another"}});
        });
        ScopedLog log;
        HeadlessWindow window;
        ASSERT_TRUE(runTree(window, root));
        ASSERT_TRUE(done);

        ASSERT_EQ(window.listed.size(), kFiles.size() + 1);
        for (const classic::File &file : kFiles) {
            SCOPED_TRACE(file.name.constData());
            const ProcessingResult *row = window.resultFor(shared + '/' + file.name);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->status, QStringLiteral("folder changed"));
            EXPECT_FALSE(row->updated);
            EXPECT_FALSE(row->uti.isEmpty());
        }
        const ProcessingResult *sub = window.resultFor(shared + "/sub");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->status, QStringLiteral("folder changed"));
        EXPECT_TRUE(testfiles::readFile(moved + "/sub/Inner.textClipping").isEmpty());
        EXPECT_EQ(testfiles::entriesOf(moved), sharedBefore)
            << "the moved folder is left as it was";
        if (replaced) {
            EXPECT_EQ(testfiles::readFile(shared + "/Note.textClipping"), "another");
        }
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

const char *gMoveAt = nullptr;
QByteArray gMoveFrom;
QByteArray gMoveTo;

void moveFolderAt(const char *point)
{
    if (gMoveAt && std::strcmp(point, gMoveAt) == 0) {
        gMoveAt = nullptr;
        ::rename(gMoveFrom.constData(), gMoveTo.constData());
    }
}

// A folder moved while a data fork is written: moved before the writer's
// check under the folder's lock, the write is dropped and the row says
// "folder changed"; moved after it, the fork is written where the folder
// went, and the row and the log lead there.
TEST(MovedFolder, AWriteIsCheckedUnderTheLockAndLoggedWhereItLanded)
{
    const std::vector<rsrcfixture::Type> clipping = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    for (const char *point : {cfstream::kReplacementSynced, cfstream::kReplacementChecked}) {
        SCOPED_TRACE(point);
        const bool landed = std::strcmp(point, cfstream::kReplacementChecked) == 0;
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, {{"shared/Note.textClipping", "", clipping}}));
        gMoveFrom = root + "/shared";
        gMoveTo = root + "/moved";
        gMoveAt = point;
        forks::setWritePointHook(moveFolderAt);
        ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(root);
        const bool ended = window.runToEnd();
        forks::setWritePointHook(nullptr);
        ASSERT_TRUE(ended);
        ASSERT_EQ(gMoveAt, nullptr) << "the folder was not moved";

        const QByteArray there = gMoveTo + "/Note.textClipping";
        ASSERT_EQ(window.listed.size(), 1u);
        const ProcessingResult &row = *window.listed[0];
        EXPECT_EQ(row.path, gMoveFrom + "/Note.textClipping");
        EXPECT_EQ(row.uti, QStringLiteral("com.apple.finder.textclipping"));
        if (landed) {
            EXPECT_EQ(row.status, QStringLiteral("√ (updated)"));
            EXPECT_EQ(row.f->NativePath(), there);
            EXPECT_GT(testfiles::readFile(there).size(), 0);
            EXPECT_EQ(log.lines(), QList<QByteArray>{"Add data fork to '" + there + "'"});
        } else {
            EXPECT_EQ(row.status, QStringLiteral("folder changed"));
            EXPECT_EQ(testfiles::namesIn(gMoveTo),
                      (QList<QByteArray>{"._Note.textClipping", "Note.textClipping"}));
            EXPECT_EQ(testfiles::readFile(there), QByteArray());
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
}

// A folder only the runner could change when it was listed, opened to
// everyone just before a change (another user could now swap what the run
// writes): a run that may override permissions, acting as itself there,
// makes no change, and the row says "folder changed".
TEST(OpenedFolder, AChangeAsTheRunnerAsksAgainWhetherOthersMayChangeTheFolder)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(classic::build(root, {{"shared/Note.textClipping", "", kClippingRsrc}}));
    const QByteArray shared = root + "/shared";
    ASSERT_EQ(::chmod(shared.constData(), 0755), 0);
    static QByteArray opened;
    opened = shared;
    forks::setMayOverridePermissionsForTesting(true);
    forks::setWritePointHook([](const char *point) {
        if (std::strcmp(point, MainWinEngine::kDataForkWritePoint) == 0)
            ::chmod(opened.constData(), 0777);
    });
    ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    const bool ended = window.runToEnd();
    forks::setWritePointHook(nullptr);
    forks::setMayOverridePermissionsForTesting(std::nullopt);
    ASSERT_TRUE(ended);

    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, QStringLiteral("folder changed"));
    EXPECT_FALSE(window.listed[0]->updated);
    EXPECT_EQ(testfiles::readFile(shared + "/Note.textClipping"), QByteArray());
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
