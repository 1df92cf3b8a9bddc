// Another user puts a different entry at a file's name between the run's
// examination and its change (timed by the write points): a link to a
// colleague's file, the colleague's folder, or a symlink. Nothing of the
// colleague's changes, and new content never takes the colleague's owner
// or set-id bits. A folder swapped for a link while the run reads and
// swapped back before it writes lends the tree none of its bytes.
#include "EngineHarness.h"
#include "SeenEntry.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderLock.h"
#include "forks/WritePoints.h"
#include "resfork/WritePoints.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using classic::FinderInfo;
using std::chrono::milliseconds;

constexpr uid_t kColleague = 4242;

enum class Entry { HardLink, Folder, Symlink };
enum class Change { ModeRollBack, NewCompanion, DataFork };

struct Case {
    Entry entry;
    Change change;
};

// What the write point hook does, once: puts the entry at `target`.
struct Swap {
    const char *point = nullptr;
    Entry entry = Entry::HardLink;
    QByteArray target, colleagueFile, colleagueFolder;
    std::atomic<bool> done{false};
};
Swap gSwap;

void swapAtPoint(const char *point)
{
    if (!gSwap.point || std::strcmp(point, gSwap.point) != 0 || gSwap.done.exchange(true))
        return;
    const QByteArray aside = gSwap.target + ".aside";
    switch (gSwap.entry) {
    case Entry::HardLink:
        ::link(gSwap.colleagueFile.constData(), aside.constData());
        ::rename(aside.constData(), gSwap.target.constData());
        break;
    case Entry::Folder:
        ::renameat2(AT_FDCWD, gSwap.colleagueFolder.constData(), AT_FDCWD, gSwap.target.constData(),
                    RENAME_EXCHANGE);
        break;
    case Entry::Symlink:
        ::symlink(gSwap.colleagueFile.constData(), aside.constData());
        ::rename(aside.constData(), gSwap.target.constData());
        break;
    }
}

class ReplacedEntry : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        forks::setWritePointHook(nullptr);
        forks::FolderLock::setWaitBound(forks::FolderLock::kWaitBound);
        gSwap.point = nullptr;
    }
};

TEST_P(ReplacedEntry, TheColleaguesEntryKeepsItsModeOwnerAndBytes)
{
    TARVELO_NEEDS_OTHER_USER();
    const Case c = GetParam();
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray tree = base + "/tree";
    const QByteArray colleagueFile = base + "/colleague's program";
    const QByteArray colleagueFolder = base + "/colleague's folder";
    ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
    // Empty, so that even a repair that replaces only empty files would
    // take it; set-id, so that a copied mode would show.
    ASSERT_TRUE(testfiles::writeFile(colleagueFile, QByteArray(), 0644));
    ASSERT_EQ(::chown(colleagueFile.constData(), kColleague, kColleague), 0);
    ASSERT_EQ(::chmod(colleagueFile.constData(), 04750), 0);
    ASSERT_EQ(::mkdir(colleagueFolder.constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(colleagueFolder + "/diary", "private words\n", 0600));
    ASSERT_EQ(::chown(colleagueFolder.constData(), kColleague, kColleague), 0);

    QByteArray name;
    switch (c.change) {
    case Change::ModeRollBack:
        name = "tool";
        ASSERT_TRUE(classic::build(
            tree, {{name, "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw"), mode_t(0755)}}));
        gSwap.point = MainWinEngine::kExtensionWritePoint;
        break;
    case Change::NewCompanion:
        name = "Site.webloc";
        ASSERT_TRUE(classic::build(tree, {{name, classic::webloc("http://example.com/")}}));
        gSwap.point = ResourceForkReplacement::kForkCreatedPoint;
        break;
    case Change::DataFork:
        name = "Note.textClipping";
        ASSERT_TRUE(classic::build(tree, {{name, "", {{"TEXT", {{256, std::nullopt, "Hi"}}}}}}));
        gSwap.point = MainWinEngine::kDataForkWritePoint;
        break;
    }
    gSwap.entry = c.entry;
    gSwap.target = tree + '/' + name;
    gSwap.colleagueFile = colleagueFile;
    gSwap.colleagueFolder = colleagueFolder;
    gSwap.done = false;
    const SeenEntry fileBefore = look(colleagueFile);
    const SeenEntry folderBefore = look(colleagueFolder);

    // The rename that follows the mode change finds the folder locked
    // (held by another open file of it), so the mode is rolled back.
    const int held = ::open(tree.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.change == Change::ModeRollBack) {
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        forks::FolderLock::setWaitBound(milliseconds(50));
    }
    forks::setWritePointHook(swapAtPoint);
    ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(tree);
    ASSERT_TRUE(window.runToEnd());
    ::close(held);
    ASSERT_TRUE(gSwap.done);

    // After a folder swap the colleague's folder sits in the tree and the
    // replaced file where the folder was.
    const bool exchanged = c.entry == Entry::Folder;
    expectUnchanged(fileBefore, colleagueFile);
    expectUnchanged(folderBefore, exchanged ? gSwap.target : colleagueFolder);
    for (const QByteArray &entry : testfiles::namesIn(tree)) {
        SCOPED_TRACE(entry.constData());
        struct stat st {};
        ASSERT_EQ(::lstat((tree + '/' + entry).constData(), &st), 0);
        if (st.st_ino == fileBefore.st.st_ino || st.st_ino == folderBefore.st.st_ino)
            continue; // the colleague's own entry, put there
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
        // A file examined again as the link it now is keeps its owner; a
        // companion made for it never takes the owner of another entry.
        if (entry.startsWith("._")) {
            EXPECT_NE(st.st_uid, kColleague);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AtItsName, ReplacedEntry,
                         ::testing::Values(Case{Entry::HardLink, Change::ModeRollBack},
                                           Case{Entry::Folder, Change::ModeRollBack},
                                           Case{Entry::Symlink, Change::ModeRollBack},
                                           Case{Entry::HardLink, Change::NewCompanion},
                                           Case{Entry::Folder, Change::NewCompanion},
                                           Case{Entry::Symlink, Change::NewCompanion},
                                           Case{Entry::HardLink, Change::DataFork},
                                           Case{Entry::Folder, Change::DataFork},
                                           Case{Entry::Symlink, Change::DataFork}));

// The folder is swapped for a link to another user's folder while the run
// reads its files and swapped back before it writes: what is written comes
// from the folder listed, never from the other one.
TEST(SwappedBack, NoByteOfTheOutsideFolderLandsInTheTree)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray tree = base + "/tree";
    const QByteArray outside = base + "/private";
    const QByteArray shared = tree + "/shared";
    const QByteArray link = tree + "/link";
    ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.constData(), 0700), 0);
    const QByteArray secret = "http://secret.example/private-token";
    for (const QByteArray &folder : {shared, outside})
        ASSERT_TRUE(classic::build(
            folder, {{"0 described first", "plain words\n"},
                     {"Site.webloc",
                      classic::webloc(folder == outside ? secret : "http://example.com/")}}));
    ASSERT_EQ(::symlink(outside.constData(), link.constData()), 0);

    // Swapped when the run describes the first file, back once the
    // clipping's data is read.
    const auto exchange = [&] {
        ::renameat2(AT_FDCWD, link.constData(), AT_FDCWD, shared.constData(), RENAME_EXCHANGE);
    };
    std::atomic<int> swaps{0};
    const ScopedRunner runner([&] {
        if (swaps.fetch_add(1) == 0)
            exchange();
    });
    static std::function<void()> swapBack;
    swapBack = [&] {
        if (swaps.fetch_add(1) == 1)
            exchange();
    };
    forks::setWritePointHook([](const char *point) {
        if (std::strcmp(point, MainWinEngine::kForkSourceReadWritePoint) == 0)
            swapBack();
    });
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(tree);
    const bool ended = window.runToEnd();
    forks::setWritePointHook(nullptr);
    ASSERT_TRUE(ended);
    ASSERT_GE(swaps.load(), 2);

    for (const QByteArray &name : testfiles::namesIn(shared)) {
        SCOPED_TRACE(name.constData());
        EXPECT_FALSE(testfiles::readFile(shared + '/' + name).contains("secret"));
    }
    const ProcessingResult *row = window.resultFor(shared + "/Site.webloc");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status, QStringLiteral("√ (updated)"));
}

} // namespace
