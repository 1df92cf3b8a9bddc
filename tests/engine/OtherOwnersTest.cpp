// Root runs over folders that another user may change, where that user
// has put a name or an inode of someone else's beside their own: a
// companion beside a colleague's file in a sticky folder, a byte copy under
// a name a rename will stage, a hard link of a colleague's file beside the
// intruder's companion, a folder swapped for a link while a queued file's
// folder is swept. Whatever the run does, the colleague's inodes, modes,
// owners, bytes and names stay as they were, and each row says what is true.
#include "EngineHarness.h"
#include "SeenEntry.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/OwnerIdentity.h"
#include "forks/WritePoints.h"
#include "framework/CompanionNames.h"
#include "support/OtherUser.h"
#include "support/StartReport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using classic::FinderInfo;

constexpr uid_t kColleague = 4242;
constexpr uid_t kIntruder = 4343;
const char *const kOtherOwner = "failed (companion has another owner)";

const std::vector<rsrcfixture::Type> kText = {{"TEXT", {{256, std::nullopt, "intruder's words"}}}};

bool chownTo(const QByteArray &path, uid_t owner)
{
    return ::lchown(path.constData(), owner, owner) == 0;
}

// The swap a scene asks for at a point of a stale-companion sweep, once.
std::function<void()> gAtSweep;
const char *gSweepPoint = companionnames::kStaleSweepStarting;

void atWritePoint(const char *point)
{
    if (std::strcmp(point, gSweepPoint) == 0 && gAtSweep)
        std::exchange(gAtSweep, nullptr)();
}

struct Scene {
    QByteArray queued;                  // below the root
    QList<QByteArray> colleagues;       // the colleague's entries, below the root
    QByteArray row;                     // the row checked, below the root
    const char *status;                 // its status
    std::function<void()> atSweep = {}; // done when a sweep reaches sweepPoint
    const char *sweepPoint = companionnames::kStaleSweepStarting;
    QByteArray stays = {}; // a name below the root still there after the run
};

// Each scene is built in `root` (0755, root's) with a sticky folder
// "shared" anyone may write, and returns what to queue and check.
struct Case {
    const char *label;
    std::function<bool(const QByteArray &root, Scene &scene)> build;
};

bool sticky(const QByteArray &root)
{
    const QByteArray shared = root + "/shared";
    return ::mkdir(shared.constData(), 01777) == 0 && ::chmod(shared.constData(), 01777) == 0;
}

bool folderOf(const QByteArray &path, uid_t owner, mode_t mode)
{
    return ::mkdir(path.constData(), mode) == 0 && ::chmod(path.constData(), mode) == 0 &&
           chownTo(path, owner);
}

// A folder "folder" with this owner and mode, in `dir` made a root others
// may enter; empty when it could not be made.
QByteArray folderInRoot(const QTemporaryDir &dir, uid_t owner, mode_t mode)
{
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    const QByteArray folder = root + "/folder";
    return !root.isEmpty() && folderOf(folder, owner, mode) ? folder : QByteArray();
}

// The colleague's file "private/<name>" (`data`, `mode`), in a folder only
// the colleague may enter, and a hard link to it at `link` below the
// intruder's folder "mine".
bool colleaguesFileLinkedIntoMine(const QByteArray &root, const QByteArray &name,
                                  const QByteArray &data, mode_t mode, const QByteArray &link)
{
    const QByteArray file = root + "/private/" + name;
    return folderOf(root + "/private", kColleague, 0700) &&
           folderOf(root + "/mine", kIntruder, 0755) && testfiles::writeFile(file, data, mode) &&
           ::chmod(file.constData(), mode) == 0 && chownTo(file, kColleague) &&
           ::link(file.constData(), (root + "/mine/" + link).constData()) == 0;
}

const Case kCases[] = {
    {"StickyNeighboursCompanionTypesAnExecutable",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared", {"shared/report"}, "shared/report", kOtherOwner};
         return sticky(root) &&
                classic::build(
                    root,
                    {{"shared/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw"), 0755}}) &&
                chownTo(root + "/shared/report", kColleague) &&
                chownTo(root + "/shared/._report", kIntruder);
     }},
    {"ClippingTextBesideAnEmptyFile",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared", {"shared/Note.textClipping"}, "shared/Note.textClipping", kOtherOwner};
         return sticky(root) && classic::build(root, {{"shared/Note.textClipping", "", kText}}) &&
                chownTo(root + "/shared/Note.textClipping", kColleague) &&
                chownTo(root + "/shared/._Note.textClipping", kIntruder);
     }},
    {"AliasFlag",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared", {"shared/doc"}, "shared/doc", kOtherOwner};
         return sticky(root) &&
                classic::build(root, {{"shared/doc",
                                       "%PDF-1.4\n",
                                       {},
                                       FinderInfo("PDF ", "prvw", forks::kIsAlias)}}) &&
                chownTo(root + "/shared/doc", kColleague) &&
                chownTo(root + "/shared/._doc", kIntruder);
     }},
    {"HasBundleFlagOnAFolder",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared",
                  {"shared/Project", "shared/Project/Note.textClipping"},
                  "shared/Project/Note.textClipping",
                  "√"};
         if (!sticky(root) ||
             !classic::build(root, {{"shared/Project/Note.textClipping", "Hi", kText}}) ||
             forks::writeFinderInfo(root + "/shared/Project",
                                    fixture::finderInfo("fold", "MACS", forks::kHasBundle)) !=
                 forks::Status::Ok)
             return false;
         for (const char *name : {"/shared/Project", "/shared/Project/Note.textClipping",
                                  "/shared/Project/._Note.textClipping"})
             if (!chownTo(root + name, kColleague))
                 return false;
         return chownTo(root + "/shared/._Project", kIntruder);
     }},
    {"ByteCopyUnderTheStagedName",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared", {"shared/report", "shared/._report"}, "shared/report", "failed (-48)"};
         if (!sticky(root) ||
             !classic::build(root,
                             {{"shared/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")}}) ||
             !testfiles::writeFile(root + "/shared/._report.pdf",
                                   testfiles::readFile(root + "/shared/._report")))
             return false;
         return chownTo(root + "/shared/report", kColleague) &&
                chownTo(root + "/shared/._report", kColleague) &&
                chownTo(root + "/shared/._report.pdf", kIntruder);
     }},
    {"HardLinkOfAnExecutableWithTheIntrudersCompanion",
     [](const QByteArray &root, Scene &scene) {
         scene = {"mine", {"private/tool"}, "mine/doc", kOtherOwner};
         if (!colleaguesFileLinkedIntoMine(root, "tool", "%PDF-1.4\n", 0755, "doc"))
             return false;
         // The companion is the intruder's, made beside a file of root's.
         return testfiles::writeFile(root + "/mine/placeholder", "") &&
                forks::writeFinderInfo(root + "/mine/placeholder",
                                       fixture::finderInfo("PDF ", "prvw", 0)) ==
                    forks::Status::Ok &&
                ::rename((root + "/mine/._placeholder").constData(),
                         (root + "/mine/._doc").constData()) == 0 &&
                ::unlink((root + "/mine/placeholder").constData()) == 0 &&
                chownTo(root + "/mine/._doc", kIntruder);
     }},
    {"HardLinkOfAnEmptyFileBesideTheIntrudersClipping",
     [](const QByteArray &root, Scene &scene) {
         scene = {"mine", {"private/empty"}, "mine/x.textClipping", kOtherOwner};
         if (!colleaguesFileLinkedIntoMine(root, "empty", "", 0644, "x.textClipping") ||
             !classic::build(root, {{"mine/y.textClipping", "", kText}}) ||
             ::rename((root + "/mine/._y.textClipping").constData(),
                      (root + "/mine/._x.textClipping").constData()) != 0 ||
             ::unlink((root + "/mine/y.textClipping").constData()) != 0)
             return false;
         return chownTo(root + "/mine/._x.textClipping", kIntruder);
     }},
    {"FolderSwappedAtTheQueuedFilesSweep",
     [](const QByteArray &root, Scene &scene) {
         // The colleague's private folder holds a leftover that a sweep of
         // it would remove: "._gone" links "._kept", and "gone" is no more.
         scene = {"mine/x",
                  {"private/kept", "private/._kept", "private/._gone"},
                  "mine/x",
                  "folder changed"};
         scene.atSweep = [root] {
             ::rename((root + "/mine").constData(), (root + "/mine-before").constData());
             ::symlink((root + "/private").constData(), (root + "/mine").constData());
         };
         // The queued file's companion has another name too, so its
         // folder has leftovers to sweep.
         if (!folderOf(root + "/mine", kIntruder, 0755) ||
             !classic::build(root, {{"private/kept", "kept", kText},
                                    {"mine/x", "plain words\n", {}, FinderInfo("TEXT", "ttxt")}}) ||
             ::link((root + "/private/._kept").constData(),
                    (root + "/private/._gone").constData()) != 0 ||
             ::link((root + "/mine/._x").constData(), (root + "/mine/._x copy").constData()) != 0)
             return false;
         for (const char *name : {"/private", "/private/kept", "/private/._kept"})
             if (!chownTo(root + name, kColleague))
                 return false;
         return ::chmod((root + "/private").constData(), 0700) == 0 &&
                chownTo(root + "/mine/x", kIntruder) && chownTo(root + "/mine/._x", kIntruder);
     }},
    {"LeftoverLinkOfACompanionBesideAnotherOwnersFile",
     [](const QByteArray &root, Scene &scene) {
         // "._gone" links "._x", which is root's, beside the colleague's
         // "x": no file's companion, so "._gone" is no leftover of one.
         scene = {"shared", {"shared/x"}, "shared/x", kOtherOwner};
         scene.stays = "shared/._gone";
         return sticky(root) &&
                classic::build(root,
                               {{"shared/x", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")}}) &&
                chownTo(root + "/shared/x", kColleague) &&
                ::link((root + "/shared/._x").constData(), (root + "/shared/._gone").constData()) ==
                    0;
     }},
    {"LeftoverReplacedOnceJudgedStale",
     [](const QByteArray &root, Scene &scene) {
         // "._gone" links "._Note.textClipping" and "gone" is no more: a
         // leftover. Once it is judged stale, the colleague puts a link of
         // their diary at its name, which their sticky folder lets them keep.
         scene = {"shared", {"private/diary"}, "shared/Note.textClipping", "√"};
         scene.sweepPoint = companionnames::kStaleCompanionJudged;
         scene.stays = "shared/._gone";
         scene.atSweep = [root] {
             const QByteArray aside = root + "/shared/diary link";
             ::link((root + "/private/diary").constData(), aside.constData());
             ::rename(aside.constData(), (root + "/shared/._gone").constData());
         };
         return sticky(root) && folderOf(root + "/private", kColleague, 0700) &&
                classic::build(root, {{"shared/Note.textClipping", "Hi", kText}}) &&
                testfiles::writeFile(root + "/private/diary", "private words\n", 0600) &&
                chownTo(root + "/private/diary", kColleague) &&
                ::link((root + "/shared/._Note.textClipping").constData(),
                       (root + "/shared/._gone").constData()) == 0;
     }},
};

class SomeoneElses : public ::testing::TestWithParam<Case> {};

TEST_P(SomeoneElses, InodeOrNameIsLeftAloneAndTheRowIsTrue)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    Scene scene;
    ASSERT_TRUE(GetParam().build(root, scene));
    std::vector<SeenEntry> before;
    QList<QByteArray> folders;
    for (const QByteArray &entry : scene.colleagues) {
        before.push_back(look(root + '/' + entry));
        const QByteArray folder = entry.left(entry.lastIndexOf('/'));
        if (!folders.contains(folder))
            folders.push_back(folder);
    }
    std::vector<SeenEntry> namesBefore;
    for (const QByteArray &folder : folders)
        namesBefore.push_back(look(root + '/' + folder));

    gAtSweep = scene.atSweep;
    gSweepPoint = scene.sweepPoint;
    forks::setWritePointHook(atWritePoint);
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root + '/' + scene.queued);
    const bool ran = window.runToEnd();
    forks::setWritePointHook(nullptr);
    gAtSweep = nullptr;
    ASSERT_TRUE(ran);

    for (qsizetype i = 0; i < scene.colleagues.size(); ++i)
        expectUnchanged(before[size_t(i)], root + '/' + scene.colleagues[i]);
    for (qsizetype i = 0; i < folders.size(); ++i)
        EXPECT_EQ(look(root + '/' + folders[i]).content, namesBefore[size_t(i)].content)
            << folders[i].constData();
    const ProcessingResult *row = window.resultFor(root + '/' + scene.row);
    ASSERT_NE(row, nullptr) << rowLines(window).constData();
    EXPECT_EQ(row->status.toStdString(), std::string(scene.status)) << rowLines(window).constData();
    EXPECT_FALSE(row->updated && std::strcmp(scene.status, "√") != 0);
    if (!scene.stays.isEmpty()) {
        EXPECT_TRUE(testfiles::exists(root + '/' + scene.stays)) << scene.stays.constData();
    }
}

// Where others may change a folder, root changes each file there only as
// its owner could; in a folder only root may change, it acts as itself, so
// a file whose owner has no account here is still repaired. The file-type
// command runs as the owner too, reading the file through its own copy of
// the folder's descriptor.
TEST(ActingAsTheOwner, ChangesAFileOnlyAsItsOwnerCould)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t folderOwner;
        mode_t folderMode;
        const char *clippingStatus; // a clipping lacking its data fork
        const char *readmeStatus;   // a text file lacking its extension
    };
    const Row rows[] = {
        // The colleague may not write in the intruder's folder.
        {"AnotherUsersFolder", kIntruder, 0755, "not writable", "failed (no permission)"},
        // Anyone may write in it: the colleague too.
        {"AFolderAnyoneMayChange", 0, 0777, "√ (updated)", "added ext"},
        // Only root may change it: root acts as itself.
        {"AFolderOnlyRootMayChange", 0, 0755, "√ (updated)", "added ext"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray folder = folderInRoot(dir, r.folderOwner, r.folderMode);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_TRUE(classic::build(folder, {{"Note.textClipping", "", kText},
                                            {"readme", "plain words\n", {}, std::nullopt, 0600}}));
        for (const char *name : {"/Note.textClipping", "/._Note.textClipping", "/readme"})
            ASSERT_TRUE(chownTo(folder + name, kColleague));
        const QList<QByteArray> namesBefore = testfiles::namesIn(folder);

        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(folder);
        ASSERT_TRUE(window.runToEnd());
        const ProcessingResult *clipping = window.resultFor(folder + "/Note.textClipping");
        const ProcessingResult *readme = window.resultFor(folder + "/readme");
        ASSERT_TRUE(clipping && readme) << rowLines(window).constData();
        EXPECT_EQ(clipping->status.toStdString(), r.clippingStatus);
        EXPECT_EQ(readme->status.toStdString(), r.readmeStatus);
        struct stat st {};
        ASSERT_EQ(::lstat((folder + "/Note.textClipping").constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kColleague);
        if (std::strcmp(r.readmeStatus, "added ext") != 0) {
            EXPECT_EQ(testfiles::namesIn(folder), namesBefore);
            EXPECT_EQ(testfiles::readFile(folder + "/Note.textClipping"), QByteArray());
        }
    }
}

// The file to give away at the write point before an extension is added,
// and to whom.
QByteArray gGivenAway;
uid_t gNewOwner = 0;

void giveAwayBeforeTheRename(const char *point)
{
    if (std::strcmp(point, MainWinEngine::kExtensionWritePoint) != 0 || gGivenAway.isEmpty())
        return;
    // Given away by root, not by the owner the run's thread acts as.
    const forks::ActingAsRunner root;
    if (chownTo(gGivenAway, gNewOwner))
        gGivenAway.clear();
}

// A file given to another user after its examination, just before it is
// renamed, is renamed only as its new owner could: never as the owner it
// had. Here the colleague may change the folder (its group's) and the
// intruder may not; only root may change the last folder, where root acts
// as itself. Only what happened is logged, and the file stays the
// intruder's.
TEST(ActingAsTheOwner, AFileGivenAwayBeforeItsRenameIsRenamedOnlyAsItsNewOwnerCould)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        gid_t folderGroup;
        mode_t folderMode;
        mode_t fileMode;
        const char *status;
        QList<QByteArray> log; // "%F" stands for the folder
    };
    const Row rows[] = {
        {"TheColleaguesGroupsFolder", kColleague, 0775, 0600, "failed (no permission)", {}},
        // The execute bits were cleared as the colleague, who may not give
        // them back to the intruder's file.
        {"AnExecutableInTheColleaguesGroupsFolder",
         kColleague,
         0775,
         0700,
         "failed (no permission)",
         {"Remove executable flags from '%F/readme'"}},
        {"AFolderOnlyRootMayChange",
         0,
         0755,
         0600,
         "added ext",
         {"Rename '%F/readme' by adding extension '.txt'"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray folder = folderInRoot(dir, 0, r.folderMode);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_EQ(::chown(folder.constData(), 0, r.folderGroup), 0);
        ASSERT_TRUE(
            classic::build(folder, {{"readme", "plain words\n", {}, std::nullopt, r.fileMode}}));
        ASSERT_TRUE(chownTo(folder + "/readme", kColleague));

        gGivenAway = folder + "/readme";
        gNewOwner = kIntruder;
        forks::setWritePointHook(giveAwayBeforeTheRename);
        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(folder);
        const bool ran = window.runToEnd();
        forks::setWritePointHook(nullptr);
        ASSERT_TRUE(ran);
        EXPECT_TRUE(gGivenAway.isEmpty()) << "the write point was not reached";

        const bool renamed = std::strcmp(r.status, "added ext") == 0;
        const QByteArray now = folder + (renamed ? "/readme.txt" : "/readme");
        const ProcessingResult *row = window.resultFor(folder + "/readme");
        ASSERT_NE(row, nullptr) << rowLines(window).constData();
        EXPECT_EQ(row->status.toStdString(), r.status);
        EXPECT_EQ(testfiles::namesIn(folder), QList<QByteArray>{now.mid(folder.size() + 1)});
        struct stat st {};
        ASSERT_EQ(::lstat(now.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kIntruder);
        QList<QByteArray> expectedLog;
        for (QByteArray line : r.log)
            expectedLog.append(line.replace("%F", folder));
        EXPECT_EQ(log.lines(), expectedLog);
    }
}

// In a sticky folder anyone may write in, a file of "nobody"'s without an
// extension has a companion that says "JPEG" (and, for one, that it is an
// alias). Its Finder info decides only what "nobody" may read of it: a
// companion that owner may not read (its own of mode 0000 or 0200, or
// another user's) renames nothing, hides nothing, logs nothing, and the row says
// why; one the owner may read adds the extension. The same whether the
// folder is walked or the file queued on its own.
TEST(ActingAsTheOwner, FinderInfoTheOwnerMayNotReadDecidesNothing)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t companionOwner;
        mode_t companionMode;
        uint16_t flags;
        bool queueTheFile; // instead of its folder
        const char *status;
        bool clipping = false; // a text clipping without its data fork
    };
    const uid_t nobody = otheruser::kNobody;
    const Row rows[] = {
        {"ItsOwnOfMode0000", nobody, 0000, 0, false, "failed (Permission denied)"},
        // The owner may write it, not read it.
        {"ItsOwnOfMode0200", nobody, 0200, 0, false, "failed (Permission denied)"},
        {"ItsOwnOfMode0200QueuedAlone", nobody, 0200, 0, true, "failed (Permission denied)"},
        {"ItsOwnOfMode0000FlaggedAlias", nobody, 0000, forks::kIsAlias, false,
         "failed (Permission denied)"},
        {"RootsOfMode0600", 0, 0600, 0, false, "failed (Permission denied)"},
        {"AnotherUsersOfMode0600", kColleague, 0600, 0, false, "failed (Permission denied)"},
        {"ItsOwnOfMode0600", nobody, 0600, 0, false, "added ext"},
        // A clipping's text, in its resource fork, is no data fork's
        // either.
        {"AClippingsOwnOfMode0200", nobody, 0200, 0, false, "failed (Permission denied)", true},
        {"AClippingsOwnOfMode0600", nobody, 0600, 0, false, "√ (updated)", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray root = otheruser::rootOthersMayEnter(dir);
        ASSERT_FALSE(root.isEmpty());
        ASSERT_TRUE(sticky(root));
        const QByteArray folder = root + "/shared";
        const QByteArray name = r.clipping ? "Note.textClipping" : "photo";
        ASSERT_TRUE(classic::build(
            folder,
            {r.clipping
                 ? classic::File{name, "", kText}
                 : classic::File{
                       name, "\x01\x02 some bytes\n", {}, FinderInfo("JPEG", "8BIM", r.flags)}}));
        ASSERT_TRUE(otheruser::giveToNobody((folder + '/' + name).constData()));
        ASSERT_TRUE(chownTo(folder + "/._" + name, r.companionOwner));
        ASSERT_EQ(::chmod((folder + "/._" + name).constData(), r.companionMode), 0);
        const QList<QByteArray> namesBefore = testfiles::namesIn(folder);

        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(r.queueTheFile ? folder + '/' + name : folder);
        ASSERT_TRUE(window.runToEnd());

        const ProcessingResult *row = window.resultFor(folder + '/' + name);
        ASSERT_NE(row, nullptr) << rowLines(window).constData();
        EXPECT_EQ(row->status.toStdString(), r.status) << rowLines(window).constData();
        if (std::strcmp(r.status, "added ext") == 0) {
            EXPECT_EQ(testfiles::namesIn(folder), (QList<QByteArray>{"._photo.jpg", "photo.jpg"}));
            EXPECT_EQ(log.lines().size(), 1);
        } else if (!r.clipping) {
            EXPECT_EQ(testfiles::namesIn(folder), namesBefore);
            EXPECT_EQ(log.lines(), QList<QByteArray>());
        }
        if (r.clipping) {
            EXPECT_EQ(testfiles::readFile(folder + '/' + name).isEmpty(), !row->updated);
        }
    }
}

// Every name a run makes beside a user's file is that user's, owner and
// group, whoever runs and whatever the folder: a new companion, a data fork
// written through a temporary and renamed over the file (which has a second
// name), the Finder info the xattr helper gives a broken alias, a resource
// fork written into a new companion or into one rewritten, a file and
// its companion renamed to add an extension. Nothing of root's, and no
// temporary, is left in the folder.
TEST(ActingAsTheOwner, EveryNameMadeBesideAUsersFileIsThatUsers)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t folderOwner;
        mode_t folderMode;
    };
    const Row rows[] = {
        {"AStickyFolderAnyoneMayWrite", 0, 01777},
        {"AFolderAnyoneMayChange", 0, 0777},
        {"AFolderOnlyRootMayChange", 0, 0755},
        {"TheOwnersOwnFolder", kColleague, 0755},
    };
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray folder = folderInRoot(dir, r.folderOwner, r.folderMode);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_TRUE(
            classic::build(folder, {{"Note.textClipping", clip, {}, std::nullopt, 0640},
                                    {"Fork.textClipping", "", kText},
                                    {"Old alias", classic::bookmark()},
                                    {"Info.textClipping", clip, {}, FinderInfo("clpt", "MACS")},
                                    {"photo2", "\xff\xd8\xff", {}, FinderInfo("JPEG", "8BIM")},
                                    {"readme", "plain words\n", {}, std::nullopt, 0600}}));
        ASSERT_EQ(::link((folder + "/Fork.textClipping").constData(),
                         (folder + "/Fork link").constData()),
                  0);
        for (const QByteArray &name : testfiles::namesIn(folder))
            ASSERT_TRUE(chownTo(folder + '/' + name, kColleague)) << name.constData();

        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(folder);
        ASSERT_TRUE(window.runToEnd());
        for (const ProcessingResultPtr &row : window.listed) {
            EXPECT_FALSE(row->status.startsWith(QLatin1String("failed")) ||
                         row->status.startsWith(QLatin1String("error")) ||
                         row->status.startsWith(QLatin1String("not ")))
                << row->path.constData() << ": " << row->status.toStdString();
        }
        EXPECT_EQ(testfiles::namesIn(folder).join(' '),
                  QByteArrayList({"._Fork.textClipping", "._Info.textClipping",
                                  "._Note.textClipping", "._Old alias", "._photo2.jpg", "Fork link",
                                  "Fork.textClipping", "Info.textClipping", "Note.textClipping",
                                  "Old alias", "photo2.jpg", "readme.txt"})
                      .join(' '))
            << rowLines(window).constData();
        for (const QByteArray &name : testfiles::namesIn(folder)) {
            struct stat st {};
            ASSERT_EQ(::lstat((folder + '/' + name).constData(), &st), 0) << name.constData();
            EXPECT_EQ(st.st_uid, kColleague) << name.constData();
            EXPECT_EQ(st.st_gid, gid_t(kColleague)) << name.constData();
        }
        EXPECT_FALSE(testfiles::readFile(folder + "/Fork.textClipping").isEmpty());
        EXPECT_TRUE(forks::hasFinderInfo(folder + "/Old alias"));
        EXPECT_GT(forks::resourceForkLength(folder + "/Info.textClipping"), 0);
    }
}

// Runs every command twice: first the start report (support/StartReport.h)
// with the same descriptors, noted with the program it stood in for, then
// the command itself.
class ReportingRunner : public ProcessRunner {
public:
    struct Report {
        QByteArray program;
        size_t passed = 0;
        QByteArray out;
    };
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        const ProcessResult report =
            ProcessRunner::run("/bin/sh", {"-c", startreport::kScript}, options);
        {
            const std::lock_guard lock(mMutex);
            mReports.push_back({program, options.passed.size(), report.standardOutput});
        }
        return ProcessRunner::run(program, arguments, options);
    }
    std::vector<Report> reports() const
    {
        const std::lock_guard lock(mMutex);
        return mReports;
    }

private:
    mutable std::mutex mMutex;
    mutable std::vector<Report> mReports;
};

// The programs a run starts for a user's files (the file-type command for a
// folder's batch and for a file queued alone, the xattr helper that gives
// Finder info to a broken alias) hold nothing of the runner's:
// each is the runner's own process (so the user may neither signal nor
// trace it), in a session of its own without a terminal, in "/", with only
// PATH and LANG, and no descriptor but its pipes and what it was given.
// Whether the run acts as the owner or as itself, the repairs are made.
TEST(ActingAsTheOwner, CommandsStartedForAUsersFilesHoldNothingOfTheRunners)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t folderOwner;
        mode_t folderMode;
    };
    const Row rows[] = {
        {"AStickyFolderAnyoneMayWrite", 0, 01777},
        {"TheOwnersOwnFolder", kColleague, 0755},
        {"AFolderOnlyRootMayChange", 0, 0755},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray folder = folderInRoot(dir, r.folderOwner, r.folderMode);
        ASSERT_FALSE(folder.isEmpty());
        const QByteArray alone = folder + "/alone";
        ASSERT_TRUE(folderOf(alone, r.folderOwner, r.folderMode));
        ASSERT_TRUE(classic::build(folder, {{"readme", "plain words\n", {}, std::nullopt, 0600},
                                            {"Old alias", classic::bookmark()},
                                            {"alone/notes", "more words\n"}}));
        for (const char *name : {"/readme", "/Old alias", "/alone/notes"})
            ASSERT_TRUE(chownTo(folder + name, kColleague));

        // Listed with changes off first: the alias's Finder info is read in
        // this process, and the helper starts only to write.
        const auto lister = std::make_shared<ReportingRunner>();
        ProcessRunner::setCurrent(lister);
        HeadlessWindow listing;
        listing.queue(folder + "/alone/notes");
        listing.queue(folder);
        const bool listed = listing.runToEnd();
        ProcessRunner::setCurrent(nullptr);
        ASSERT_TRUE(listed);
        QList<QByteArray> listingPrograms;
        for (const ReportingRunner::Report &report : lister->reports())
            listingPrograms.append(report.program.mid(report.program.lastIndexOf('/') + 1));
        EXPECT_FALSE(listingPrograms.isEmpty());
        EXPECT_FALSE(listingPrograms.contains("xattr")) << listingPrograms.join(' ').constData();

        const auto runner = std::make_shared<ReportingRunner>();
        ProcessRunner::setCurrent(runner);
        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(folder + "/alone/notes");
        window.queue(folder);
        const bool ran = window.runToEnd();
        ProcessRunner::setCurrent(nullptr);
        ASSERT_TRUE(ran);

        EXPECT_EQ(rowLines(window).toStdString(),
                  (folder + "/alone/notes|added ext\n" + folder + "/Old alias|√ (updated)\n" +
                   folder + "/readme|added ext\n")
                      .toStdString());
        QList<QByteArray> programs;
        for (const ReportingRunner::Report &report : runner->reports()) {
            SCOPED_TRACE(report.program.constData());
            programs.append(report.program.mid(report.program.lastIndexOf('/') + 1));
            EXPECT_EQ(startreport::whatItHeld(report.out, report.passed, ::geteuid()), "")
                << report.out.constData();
        }
        // Two descriptions (the batch of the walked folder, the file queued
        // alone) and the helper's write of the alias's Finder info.
        std::sort(programs.begin(), programs.end());
        EXPECT_EQ(programs, (QList<QByteArray>{"file", "file", "xattr"}));
    }
}

// A user's file whose description overruns the command's time limit ends
// that user's commands for the run: none is started for their other files,
// whose rows say why, and nothing of theirs is changed. Another user's
// files in the same folder are described and repaired.
TEST(ActingAsTheOwner, AnOverrunEndsTheCommandsForThatOwnerInTheRun)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray folder = folderInRoot(dir, 0, 0777);
    ASSERT_FALSE(folder.isEmpty());
    const std::pair<const char *, uid_t> files[] = {{"a notes", kIntruder},
                                                    {"b notes", kColleague},
                                                    {"c notes", kIntruder},
                                                    {"d notes", kColleague},
                                                    {"e notes", kIntruder}};
    for (const auto &[name, owner] : files) {
        ASSERT_TRUE(testfiles::writeFile(folder + '/' + name, "plain words\n", 0644));
        ASSERT_TRUE(chownTo(folder + '/' + name, owner));
    }
    // The intruder's descriptions never end; the time limit is short here
    // (its length decides nothing: the stand-in never ends).
    class Stalling : public ProcessRunner {
    public:
        ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                          const ProcessOptions &options) const override
        {
            const std::optional<forks::Identity> who = forks::actingIdentity();
            const bool intruders = who && who->uid == kIntruder;
            ProcessOptions limited = options;
            if (intruders)
                limited.timeoutMs = 300;
            const ProcessResult result = intruders
                                             ? ProcessRunner::run("/bin/sleep", {"100000"}, limited)
                                             : ProcessRunner::run(program, arguments, options);
            if (intruders && result.started)
                ++startedForTheIntruder;
            return result;
        }
        mutable std::atomic<int> startedForTheIntruder{0};
    };
    const auto runner = std::make_shared<Stalling>();
    ProcessRunner::setCurrent(runner);
    const ScopedLog log;
    HeadlessWindow window;
    window.addExtChk = true;
    window.queue(folder);
    const bool ran = window.runToEnd();
    ProcessRunner::setCurrent(nullptr);
    ASSERT_TRUE(ran);

    const QByteArray noAnswer = "|not changed (file type command did not answer)\n";
    EXPECT_EQ(rowLines(window).toStdString(),
              (folder + "/a notes" + noAnswer + folder + "/b notes|added ext\n" + folder +
               "/c notes" + noAnswer + folder + "/d notes|added ext\n" + folder + "/e notes" +
               noAnswer)
                  .toStdString());
    EXPECT_EQ(runner->startedForTheIntruder.load(), 1);
    EXPECT_EQ(testfiles::namesIn(folder),
              (QList<QByteArray>{"a notes", "b notes.txt", "c notes", "d notes.txt", "e notes"}));
}

// The xattr helper acting as a file's owner fails as the system tells it,
// and the row says so in the system's words: the owner may not make the
// alias's companion in a folder of another user's.
TEST(ActingAsTheOwner, TheHelpersReasonReachesTheRow)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray folder = folderInRoot(dir, kIntruder, 0755);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(classic::build(folder, {{"Old alias", classic::bookmark()}}));
    ASSERT_TRUE(chownTo(folder + "/Old alias", kColleague));
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(folder);
    ASSERT_TRUE(window.runToEnd());
    EXPECT_EQ(rowLines(window).toStdString(),
              (folder + "/Old alias|failed (Permission denied)\n").toStdString());
    EXPECT_EQ(testfiles::namesIn(folder), QList<QByteArray>{"Old alias"});
}

INSTANTIATE_TEST_SUITE_P(SomeoneElsesInodeOrName, SomeoneElses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
