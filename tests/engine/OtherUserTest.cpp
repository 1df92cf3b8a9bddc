// Files examined by a user who may not read all of them: the run works in
// a child process that has given up root for the user "nobody".
#include "support/OtherUser.h"
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using otheruser::kCannotChangeUser;
using otheruser::kNobody;

// A clipping's text, in its resource fork.
const std::vector<rsrcfixture::Type> kText = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

// Runs the queued files and folders with the given flags as "nobody" and
// returns the rows listed, "path|status" each (or as `lines` makes them);
// `ran` is false when the user could not be changed.
QList<QByteArray> rowsListedAsNobody(const QList<QByteArray> &queued, int64_t flags, bool &ran,
                                     QByteArray (*lines)(const HeadlessWindow &) = rowLines)
{
    int exit = -1;
    const QByteArray rows = textFromChild(
        [&](int rowsFd) {
            if (!otheruser::becomeNobody())
                return kCannotChangeUser;
            HeadlessWindow window;
            for (const QByteArray &path : queued)
                window.queue(path, flags);
            if (!window.runToEnd())
                return 1;
            return sendAll(rowsFd, lines(window)) ? 0 : 1;
        },
        exit);
    ran = exit == 0;
    EXPECT_TRUE(exit == 0 || exit == kCannotChangeUser) << "child exit " << exit;
    QList<QByteArray> list = rows.split('\n');
    list.removeAll(QByteArray());
    return list;
}

QList<QByteArray> rowsListedAsNobody(const QByteArray &root, int64_t flags, bool &ran)
{
    return rowsListedAsNobody(QList<QByteArray>{root}, flags, ran);
}

// A companion this user may not read is no row of its own (it would be
// taken for a clipping, by its name): its file, whose forks cannot be
// read, is listed with why.
TEST(OtherUser, UnreadableCompanionIsNoRowOfItsOwn)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(classic::build(
        root, {{"Hidden.textClipping", "", kText}, {"Visible.textClipping", "", kText}}));
    ASSERT_EQ(::chmod((root + "/._Hidden.textClipping").constData(), 0), 0);
    // The mapping tables load once per process, here, where they may be read.
    HeadlessWindow loadsTheTables;

    bool ran = false;
    const QList<QByteArray> rows = rowsListedAsNobody(root, 0, ran);
    if (!ran)
        TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
    EXPECT_EQ(rows, (QList<QByteArray>{root + "/Hidden.textClipping|failed (Permission denied)",
                                       root + "/Visible.textClipping|needs update"}));
}

// A file whose companion this user may not read keeps its name: renamed
// alone, it would leave its forks behind under the old name. Its type code
// is unknown, so no extension is chosen on a guess; its row says why.
TEST(OtherUser, FileWithAnUnreadableCompanionIsNotRenamedAlone)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(classic::build(
        root, {{"readme", "hello world\n", {}, classic::FinderInfo{"TEXT", "ttxt"}}}));
    ASSERT_EQ(::chmod((root + "/._readme").constData(), 0), 0);
    ASSERT_EQ(::chmod(root.constData(), 0777), 0); // the user may rename
    HeadlessWindow loadsTheTables;

    bool ran = false;
    const QList<QByteArray> rows = rowsListedAsNobody(root, MainWinEngine::kFlagAddExt, ran);
    if (!ran)
        TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
    EXPECT_EQ(rows, QList<QByteArray>{root + "/readme|failed (Permission denied)"});
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._readme", "readme"}));
}

// A folder this user may not list (no read or no search permission) is
// listed with why, and the walk goes on; a file queued in it that cannot
// be looked at is listed with why too.
TEST(OtherUser, FoldersThatCannotBeListedAreListedWithWhy)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Case {
        mode_t mode;
        const char *queuedFileRow; // the status of the file queued in it
    };
    const Case cases[] = {
        {0000, "failed (Permission denied)"},
        {0111, "needs update"},
        {0444, "failed (Permission denied)"},
    };
    HeadlessWindow loadsTheTables;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir dir;
        const QByteArray root = otheruser::rootOthersMayEnter(dir);
        ASSERT_FALSE(root.isEmpty());
        ASSERT_TRUE(classic::build(root, {{"A.textClipping", "", kText},
                                          {"sub/Note.textClipping", "", kText},
                                          {"z.textClipping", "", kText}}));
        ASSERT_EQ(::chmod((root + "/sub").constData(), c.mode), 0);

        bool ran = false;
        const QList<QByteArray> rows = rowsListedAsNobody(root, 0, ran);
        const QByteArray note = root + "/sub/Note.textClipping";
        const QList<QByteArray> queued = rowsListedAsNobody(note, 0, ran);
        ASSERT_EQ(::chmod((root + "/sub").constData(), 0755), 0);
        if (!ran)
            TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
        EXPECT_EQ(rows.join('\n').toStdString(),
                  (QList<QByteArray>{root + "/A.textClipping|needs update",
                                     root + "/sub|failed (Permission denied)",
                                     root + "/z.textClipping|needs update"})
                      .join('\n')
                      .toStdString());
        EXPECT_EQ(queued, QList<QByteArray>{note + '|' + c.queuedFileRow});
    }
}

// A file queued on its own is changed only through the folder it was
// queued in, held open. One whose folder this user may search and write but
// not read (so not open) is examined through its path and listed with its
// type, but nothing of it is changed (through its path, a folder swapped
// meanwhile for a link would redirect the change): its row says why. The
// next file queued, whose folder opens, is repaired.
TEST(OtherUser, FileQueuedInAFolderThatCannotBeOpenedIsNotChanged)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(classic::build(
        root, {{"closed/Note.textClipping", "", kText},
               {"closed/report", "%PDF-1.4\n", {}, classic::FinderInfo("PDF ", "prvw")},
               {"closed/Site.webloc", classic::webloc("http://example.com/")},
               {"open/Other.textClipping", "", kText}}));
    const QList<QByteArray> names = {"._Note.textClipping", "._report", "Note.textClipping",
                                     "Site.webloc", "report"};
    std::vector<QByteArray> bytes;
    for (const QByteArray &folder : {root + "/closed", root + "/open"}) {
        ASSERT_EQ(::chown(folder.constData(), kNobody, kNobody), 0);
        for (const QByteArray &name : testfiles::namesIn(folder))
            ASSERT_EQ(::chown((folder + '/' + name).constData(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(testfiles::namesIn(root + "/closed"), names);
    for (const QByteArray &name : names)
        bytes.push_back(testfiles::readFile(root + "/closed/" + name));
    ASSERT_EQ(::chmod((root + "/closed").constData(), 0300), 0);
    const ScopedLog log;
    ASSERT_TRUE(log.openToEveryUser());
    HeadlessWindow loadsTheTables;

    bool ran = false;
    const QList<QByteArray> rows = rowsListedAsNobody(
        {root + "/closed/Note.textClipping", root + "/closed/report", root + "/closed/Site.webloc",
         root + "/open/Other.textClipping"},
        MainWinEngine::kFlagUpdate | MainWinEngine::kFlagAddExt, ran,
        [](const HeadlessWindow &window) {
            QByteArray rows;
            for (const ProcessingResultPtr &r : window.listed)
                rows += r->path + '|' + r->uti.toUtf8() + '|' + r->status.toUtf8() + '\n';
            return rows;
        });
    ASSERT_EQ(::chmod((root + "/closed").constData(), 0755), 0);
    if (!ran)
        TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
    const QByteArray refused = "not changed (Permission denied)";
    EXPECT_EQ(rows.join('\n').toStdString(),
              (QList<QByteArray>{
                   root + "/closed/Note.textClipping|com.apple.finder.textclipping|" + refused,
                   root + "/closed/report|com.adobe.pdf|" + refused,
                   // Complete without its resource fork, until an update
                   // is asked for.
                   root + "/closed/Site.webloc|com.apple.web-internet-location|" + refused,
                   root + "/open/Other.textClipping|com.apple.finder.textclipping|√ (updated)"})
                  .join('\n')
                  .toStdString());
    EXPECT_EQ(testfiles::namesIn(root + "/closed"), names);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(testfiles::readFile(root + "/closed/" + names[qsizetype(i)]), bytes[i])
            << names[qsizetype(i)].constData();
    EXPECT_FALSE(testfiles::readFile(root + "/open/Other.textClipping").isEmpty());
}

// Another user's executable file in this user's own folder, whose execute
// bits may not be changed, keeps its name: renamed, no later run would look
// at its bits again. The row says why; nothing is logged.
TEST(OtherUser, ExecuteBitsThatCouldNotBeClearedLeaveTheRenameForARerun)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray root = base + "/own";
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_TRUE(classic::build(
        root, {{"tool", "#!/bin/sh\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755}}));
    ASSERT_EQ(::chown(root.constData(), kNobody, kNobody), 0); // the user's own folder
    const ScopedLog log;
    ASSERT_TRUE(log.openToEveryUser());
    HeadlessWindow loadsTheTables;

    bool ran = false;
    const QList<QByteArray> rows = rowsListedAsNobody(root, MainWinEngine::kFlagAddExt, ran);
    if (!ran)
        TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
    EXPECT_EQ(rows, QList<QByteArray>{root + "/tool|failed (Operation not permitted)"});
    EXPECT_EQ(testfiles::permissions(root + "/tool"), 0755u);
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._tool", "tool"}));
    EXPECT_EQ(log.lines(), QList<QByteArray>{});
}

// A file that this user may write but not read has no type the file-type
// command could tell ("writable, regular file, no read permission" is no
// type), nor can its first bytes tell whether it is an alias: with or
// without an extension, its row says why.
TEST(OtherUser, UnreadableFileSaysWhy)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    for (const QByteArray name : {"notes", "notes.txt"}) {
        ASSERT_TRUE(testfiles::writeFile(root + '/' + name, "hello world\n", 0200));
        ASSERT_EQ(::chown((root + '/' + name).constData(), kNobody, kNobody), 0);
    }
    HeadlessWindow loadsTheTables;

    bool ran = false;
    const QList<QByteArray> rows = rowsListedAsNobody(root, MainWinEngine::kFlagAddExt, ran);
    if (!ran)
        TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
    EXPECT_EQ(rows, (QList<QByteArray>{root + "/notes|failed (Permission denied)",
                                       root + "/notes.txt|failed (Permission denied)"}));
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"notes", "notes.txt"}));
}

} // namespace

namespace {

// A clipping its owner may write but not read (mode 0200) keeps its
// attributes when its owner repairs it, or root acting as its owner in a
// folder others may change: the owner may not read them through any
// descriptor, so the read bit is lent for the moment. The file ends with
// its own mode.
TEST(OtherUser, WriteOnlyClippingKeepsItsAttributesWhenItsOwnerRepairsIt)
{
    TARVELO_NEEDS_OTHER_USER();
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "root, acting as the owner" : "the owner");
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, {{"Note.textClipping", "", kText}}));
        const QByteArray note = root + "/Note.textClipping";
        ASSERT_EQ(::setxattr(note.constData(), "user.origin", "web", 3, 0), 0);
        for (const QByteArray &path : {root, note, forks::companionPath(note)})
            ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(note.constData(), 0200), 0);
        const ScopedLog log;
        ASSERT_TRUE(log.openToEveryUser());
        HeadlessWindow loadsTheTables;

        QList<QByteArray> rows;
        if (asRoot) {
            ASSERT_EQ(::chmod(root.constData(), 01777), 0); // others may change it
            HeadlessWindow window;
            window.updateChk = true;
            window.queue(root);
            ASSERT_TRUE(window.runToEnd());
            rows = rowLines(window).split('\n');
            rows.removeAll(QByteArray());
        } else {
            bool ran = false;
            rows = rowsListedAsNobody(root, MainWinEngine::kFlagUpdate, ran);
            if (!ran)
                TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
        }
        EXPECT_EQ(rows, QList<QByteArray>{note + "|√ (updated)"});
        char value[16] = {};
        EXPECT_EQ(::getxattr(note.constData(), "user.origin", value, sizeof value), 3);
        EXPECT_EQ(QByteArray(value), "web");
        EXPECT_EQ(testfiles::permissions(note), 0200u);
        struct stat st {};
        ASSERT_EQ(::stat(note.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_FALSE(testfiles::readFile(note).isEmpty());
    }
}

// A folder its owner may read but not search (mode 0644): the names are
// there, but no entry can be looked at, so none is absent. Listed by the
// owner, or by root acting as the owner on each file (in a folder someone
// else may change), each row gives the system's reason; no file is taken
// for gone, no companion for missing, and nothing is changed or logged.
TEST(OtherUser, EntriesOfAFolderThatCannotBeSearchedAreNeverAbsent)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray root = base + "/closed";
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_TRUE(classic::build(
        root, {{"Note.textClipping", "", kText},                                  // data fork
               {"report", "%PDF-1.4\n", {}, classic::FinderInfo("PDF ", "prvw")}, // extension
               {"Site.webloc", classic::webloc("http://example.com/")}}));        // companion
    const QList<QByteArray> names = {"._Note.textClipping", "._report", "Note.textClipping",
                                     "Site.webloc", "report"};
    ASSERT_EQ(testfiles::namesIn(root), names);
    for (const QByteArray &name : names)
        ASSERT_TRUE(otheruser::giveToNobody((root + '/' + name).constData()));
    ASSERT_TRUE(otheruser::giveToNobody(root.constData()));
    const auto before = testfiles::entriesOf(root);
    ASSERT_EQ(::chmod(root.constData(), 0644), 0);
    const ScopedLog log;
    ASSERT_TRUE(log.openToEveryUser());
    HeadlessWindow loadsTheTables;

    const int64_t flags = MainWinEngine::kFlagUpdate | MainWinEngine::kFlagAddExt;
    const QByteArray denied = "|failed (Permission denied)";
    const QList<QByteArray> eachFile = {root + "/Note.textClipping", root + "/report",
                                        root + "/Site.webloc", root + "/._report"};
    struct Case {
        const char *what;
        bool asNobody; // otherwise as root, acting as the files' owner
        QList<QByteArray> queued;
        QList<QByteArray> rows;
    };
    const QList<QByteArray> filesDenied = {root + "/Note.textClipping" + denied,
                                           root + "/Site.webloc" + denied,
                                           root + "/report" + denied};
    const Case cases[] = {
        {"the folder, by its owner", true, {root}, {root + denied}},
        {"the folder above, by its owner", true, {base}, {root + denied}},
        {"each file, by its owner",
         true,
         eachFile,
         {eachFile[0] + denied, eachFile[1] + denied, eachFile[2] + denied, eachFile[3] + denied}},
        {"the folder, by root", false, {root}, filesDenied},
        {"the folder above, by root", false, {base}, filesDenied},
        {"each file, by root",
         false,
         eachFile,
         {eachFile[0] + denied, eachFile[1] + denied, eachFile[2] + denied, eachFile[3] + denied}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> rows;
        if (c.asNobody) {
            bool ran = false;
            rows = rowsListedAsNobody(c.queued, flags, ran);
            if (!ran) {
                ASSERT_EQ(::chmod(root.constData(), 0755), 0);
                TARVELO_SKIP_UNLESS("the system refuses to run the child as nobody");
            }
        } else {
            HeadlessWindow window;
            for (const QByteArray &path : c.queued)
                window.queue(path, flags);
            ASSERT_TRUE(window.runToEnd());
            rows = rowLines(window).split('\n');
            rows.removeAll(QByteArray());
        }
        EXPECT_EQ(rows.join('\n').toStdString(), c.rows.join('\n').toStdString());
        EXPECT_EQ(testfiles::entriesOf(root), before);
        EXPECT_EQ(testfiles::permissions(root), 0644u);
        EXPECT_EQ(log.lines(), QList<QByteArray>{});
    }
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
}

} // namespace
