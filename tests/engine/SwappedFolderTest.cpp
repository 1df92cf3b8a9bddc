// A folder of the tree swapped for a symlink or another folder while a run
// is at work in it (another user who owns the folder, timing the swap by
// the run's reading):
// every change the run would make there is refused with "folder changed",
// and nothing outside the tree, nor in the moved folder, is changed.
#include "EngineHarness.h"
#include "corefoundation/StreamEngine.h"
#include "fixtures/ClassicFiles.h"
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

// How a listed row is queued again: the Update question's rows (those
// that need an update), the Add Extension question's (those with an
// extension to add), and Update Now's (each row that can be updated,
// with every change it waits for).
enum class Again { UpdateQuestion, AddExtQuestion, UpdateNow };

// Queues the rows of `listed` in `window` as `how` does; how many.
int queueAgain(HeadlessWindow &window, const std::vector<ProcessingResultPtr> &listed, Again how)
{
    int queued = 0;
    for (const ProcessingResultPtr &r : listed) {
        int64_t flags = 0;
        if (how == Again::UpdateQuestion && r->needsUpdate)
            flags = MainWinEngine::kFlagUpdate;
        else if (how == Again::AddExtQuestion && !r->newExt.isEmpty())
            flags = MainWinEngine::kFlagAddExt;
        else if (how == Again::UpdateNow && r->canUpdate)
            flags = MainWinEngine::updateFlagsFor(*r);
        if (flags == 0)
            continue;
        window.AddFileForProcessing(r->f, flags, false, r->place);
        ++queued;
    }
    return queued;
}

// A tree listed without changes, then a folder of it swapped for a link to
// another folder with the same names (the listed row's folder, or the
// folder that was queued, or the folder of a file queued on its own), or
// for that other folder itself, then
// its rows queued again: each row says "folder changed", and nothing is
// written, neither in the folder the link leads to nor in the one listed.
TEST(SwappedFolder, RowsQueuedAgainActOnlyInTheFolderTheyWereListedIn)
{
    struct Swap {
        const char *label;
        QList<QByteArray> queued; // below the base
        QByteArray swapped;       // below the base: replaced by a link to "second"
        QByteArray rowsIn;        // below the base: the folder of the listed files
        bool byLink = true;       // false: "second" itself takes its name
    };
    const Swap swaps[] = {
        {"the row's folder", {"tree"}, "tree/shared", "tree/shared"},
        {"the folder queued", {"tree/shared"}, "tree/shared", "tree/shared"},
        {"a folder above the one queued", {"tree/shared"}, "tree", "tree/shared"},
        {"the folder of files queued on their own",
         {"tree/shared/report", "tree/shared/Note.textClipping"},
         "tree/shared",
         "tree/shared"},
        {"the row's folder, for another folder", {"tree"}, "tree/shared", "tree/shared", false},
    };
    for (const Swap &swap : swaps) {
        for (const Again how : {Again::UpdateQuestion, Again::AddExtQuestion, Again::UpdateNow}) {
            SCOPED_TRACE(swap.label);
            SCOPED_TRACE(int(how));
            QTemporaryDir dir;
            const QByteArray base = QFile::encodeName(dir.path());
            std::vector<classic::File> files;
            for (const QByteArray folder : {"tree/shared/", "second/"}) {
                for (classic::File file : kFiles) {
                    file.name = folder + file.name;
                    files.push_back(file);
                }
            }
            ASSERT_TRUE(classic::build(base, files));
            // The link leads to a folder whose place matches the one swapped.
            const QByteArray second =
                swap.swapped == "tree" ? base + "/second tree" : base + "/second";
            if (swap.swapped == "tree") {
                ASSERT_EQ(::mkdir(second.constData(), 0755), 0);
                ASSERT_EQ(
                    ::rename((base + "/second").constData(), (second + "/shared").constData()), 0);
            }
            ScopedLog log;
            HeadlessWindow window;
            for (const QByteArray &item : swap.queued)
                window.queue(base + '/' + item);
            ASSERT_TRUE(window.runToEnd());
            ASSERT_FALSE(window.listed.empty());

            const QByteArray swapped = base + '/' + swap.swapped;
            const QByteArray moved = swapped + " moved";
            ASSERT_EQ(::rename(swapped.constData(), moved.constData()), 0);
            if (swap.byLink) {
                ASSERT_EQ(::symlink(second.constData(), swapped.constData()), 0);
            } else {
                ASSERT_EQ(::rename(second.constData(), swapped.constData()), 0);
            }
            const QByteArray listedNow = moved + (swap.swapped == "tree" ? "/shared" : "");
            const auto secondBefore = testfiles::entriesOf(base + '/' + swap.rowsIn);
            const auto listedBefore = testfiles::entriesOf(listedNow);

            HeadlessWindow again;
            again.updateChk = true;
            again.addExtChk = true;
            const int queued = queueAgain(again, window.listed, how);
            ASSERT_GT(queued, 0);
            ASSERT_TRUE(again.runToEnd());

            ASSERT_EQ(again.listed.size(), size_t(queued));
            for (const ProcessingResultPtr &row : again.listed) {
                SCOPED_TRACE(row->path.constData());
                EXPECT_TRUE(row->path.startsWith(base + '/' + swap.rowsIn + '/'));
                EXPECT_EQ(row->status, QStringLiteral("folder changed"));
                EXPECT_FALSE(row->updated);
                EXPECT_FALSE(row->didAddExt);
            }
            EXPECT_EQ(testfiles::entriesOf(base + '/' + swap.rowsIn), secondBefore)
                << "the folder the link leads to";
            EXPECT_EQ(testfiles::entriesOf(listedNow), listedBefore) << "the folder listed";
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').constData();
        }
    }
}

// Without a swap, the rows queued again are updated where they were
// listed, however deep below the folder queued.
TEST(SwappedFolder, RowsQueuedAgainInPlaceAreUpdated)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    ASSERT_TRUE(
        classic::build(base, {{"tree/a/b/Note.textClipping", "", kClippingRsrc},
                              {"tree/Site.webloc", classic::webloc("http://example.com/")}}));
    ScopedLog log;
    HeadlessWindow window;
    window.queue(base + "/tree");
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 2u);

    HeadlessWindow again;
    ASSERT_EQ(queueAgain(again, window.listed, Again::UpdateNow), 2);
    ASSERT_TRUE(again.runToEnd());
    ASSERT_EQ(again.listed.size(), 2u);
    for (const ProcessingResultPtr &row : again.listed) {
        SCOPED_TRACE(row->path.constData());
        EXPECT_EQ(row->status, QStringLiteral("√ (updated)"));
        ASSERT_NE(row->place, nullptr);
    }
    EXPECT_EQ(log.lines().size(), 2);
}

} // namespace
