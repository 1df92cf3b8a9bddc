// What a run that may override permissions does with the identity it takes
// for each file's owner: its overrides are set down while it acts (a runner
// with a non-zero uid keeps them across a change of its file-system uid),
// an identity it may not take changes nothing, the owner's groups are the
// account's as they are at the run, and what only the runner may reach
// (the folders above a tree) is looked at as the runner.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FileModes.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using classic::FinderInfo;

constexpr uid_t kColleague = 4242;
constexpr uid_t kIntruder = 4343;
constexpr uid_t kRunner = 4545;
constexpr gid_t kShareGroup = 4646;
constexpr uid_t kRestoredOwner = 501;

// Exit statuses of a child that could not be set up as asked.
constexpr int kNoCapabilities = 91;
constexpr int kNoNamespace = 92;

const std::vector<rsrcfixture::Type> kText = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

bool ownedBy(const QByteArray &path, uid_t owner, gid_t group)
{
    return ::lchown(path.constData(), owner, group) == 0;
}

bool folderOf(const QByteArray &path, uid_t owner, gid_t group, mode_t mode)
{
    return ::mkdir(path.constData(), mode) == 0 && ::chmod(path.constData(), mode) == 0 &&
           ownedBy(path, owner, group);
}

// In a forked child: a mount namespace of its own, where each stand-in is
// bound over the system file it names (the accounts the run looks up).
bool withStandIns(std::initializer_list<std::pair<QByteArray, const char *>> standIns)
{
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const auto &[standIn, systemFile] : standIns) {
        if (::mount(standIn.constData(), systemFile, nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return true;
}

mode_t modeOf(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// In a forked child: becomes the user kRunner (groups, gid and uid) while
// keeping the capabilities that override file permissions, and CAP_SETUID,
// and CAP_SETGID unless `withoutSetgid`, in effect (those that override
// permission bits only when `withDac`); dumpable, as a program started
// with file capabilities would be made to be for its helpers.
bool becomeRunnerWithCapabilities(bool withoutSetgid, bool withDac = true)
{
    const gid_t groups[] = {gid_t(kRunner)};
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(1, groups) != 0 ||
        ::setresgid(kRunner, kRunner, kRunner) != 0 || ::setresuid(kRunner, kRunner, kRunner) != 0)
        return false;
    uint64_t kept = 0;
    for (const int cap : {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID,
                          CAP_SETUID, CAP_SETGID})
        kept |= uint64_t(1) << cap;
    if (withoutSetgid)
        kept &= ~(uint64_t(1) << CAP_SETGID);
    if (!withDac)
        kept &= ~(uint64_t(1) << CAP_DAC_OVERRIDE | uint64_t(1) << CAP_DAC_READ_SEARCH);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    for (auto &d : data)
        d = {0, 0, 0};
    data[0].permitted = data[0].effective = uint32_t(kept);
    data[1].permitted = data[1].effective = uint32_t(kept >> 32);
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    ::prctl(PR_SET_DUMPABLE, 1);
    // The capabilities work: root's private folder may be entered.
    return ::geteuid() == kRunner;
}

// A runner with a non-zero uid that keeps its overrides: in a folder others
// may change, it changes a file only as the file's owner could; where it
// may not take the owner's identity (no CAP_SETGID), nothing is changed,
// and its own files there are changed as itself, without taking groups.
TEST(ActingIdentity, ARunnerWithCapabilitiesSetsThemDownWhileActing)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        bool withoutSetgid;
        const char *clippingStatus; // a clipping lacking its data fork
        const char *photoStatus;    // a typed file lacking its extension
    };
    const char *const notPermitted = "not changed (Operation not permitted)";
    const Row rows[] = {
        // The colleague may not write in the intruder's folder: the
        // runner's overrides must not write for him.
        {"AnotherUsersFolder", kIntruder, 0755, kColleague, false, "not writable",
         "failed (no permission)"},
        {"IdentityNotTaken", kRunner, 0777, kColleague, true, notPermitted, notPermitted},
        {"RunnersOwnFilesInASharedFolder", kRunner, 0777, kRunner, true, "√ (updated)",
         "added ext"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray root = otheruser::rootOthersMayEnter(dir);
        ASSERT_FALSE(root.isEmpty());
        const QByteArray folder = root + "/folder";
        ASSERT_TRUE(folderOf(folder, r.folderOwner, r.folderOwner, r.folderMode));
        ASSERT_TRUE(classic::build(
            folder, {{"Note.textClipping", "", kText},
                     {"photo", "\xff\xd8\xff", {}, FinderInfo("JPEG", "8BIM"), 0600}}));
        for (const char *name :
             {"/Note.textClipping", "/._Note.textClipping", "/photo", "/._photo"})
            ASSERT_TRUE(ownedBy(folder + name, r.fileOwner, r.fileOwner));
        const QList<QByteArray> namesBefore = testfiles::namesIn(folder);
        ScopedLog log;
        ASSERT_TRUE(log.openToEveryUser());

        int exit = -1;
        const QByteArray rows = textFromChild(
            [&](int rowsFd) {
                if (!becomeRunnerWithCapabilities(r.withoutSetgid))
                    return kNoCapabilities;
                return sendRowsOfFullRun(folder, rowsFd);
            },
            exit);
        if (exit == kNoCapabilities)
            TARVELO_SKIP_UNLESS("this process may not keep capabilities under another uid");
        ASSERT_EQ(exit, 0);
        const bool added = std::strcmp(r.photoStatus, "added ext") == 0;
        EXPECT_EQ(rows.toStdString(), (folder + "/Note.textClipping|" + r.clippingStatus + '\n' +
                                       folder + "/photo|" + r.photoStatus + '\n')
                                          .toStdString());
        if (!added) {
            EXPECT_EQ(testfiles::namesIn(folder), namesBefore);
            EXPECT_EQ(testfiles::readFile(folder + "/Note.textClipping"), QByteArray());
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').constData();
        } else {
            EXPECT_FALSE(testfiles::readFile(folder + "/Note.textClipping").isEmpty());
            EXPECT_TRUE(testfiles::exists(folder + "/photo.jpg"));
        }
    }
}

// An owner whose account could not be looked up (the accounts' directory
// did not answer: here a stand-in for /etc/passwd the runner may not read)
// has nothing changed for it, and its rows say why; the look-up is tried
// again for each file, never remembered as failed.
TEST(ActingIdentity, AnAccountThatCouldNotBeLookedUpChangesNothing)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    const QByteArray folder = root + "/folder";
    ASSERT_TRUE(folderOf(folder, kRunner, kRunner, 0777));
    ASSERT_TRUE(
        classic::build(folder, {{"Note.textClipping", "", kText, std::nullopt, 0644},
                                {"photo", "\xff\xd8\xff", {}, FinderInfo("JPEG", "8BIM"), 0644}}));
    for (const char *name : {"/Note.textClipping", "/._Note.textClipping", "/photo", "/._photo"})
        ASSERT_TRUE(ownedBy(folder + name, kColleague, kColleague));
    const QList<QByteArray> namesBefore = testfiles::namesIn(folder);
    const QByteArray passwd = root + "/passwd";
    ASSERT_TRUE(testfiles::writeFile(
        passwd, "root:x:0:0:root:/root:/bin/sh\ncolleague:x:4242:4242::/nonexistent:/bin/sh\n",
        0600));
    ASSERT_EQ(::chmod(passwd.constData(), 0600), 0);
    // Accounts come from that file alone.
    const QByteArray nsswitch = root + "/nsswitch.conf";
    ASSERT_TRUE(testfiles::writeFile(nsswitch, "passwd: files\ngroup: files\n", 0644));
    const HeadlessWindow loadsTheTables;
    ScopedLog log;
    ASSERT_TRUE(log.openToEveryUser());

    int exit = -1;
    const QByteArray rows = textFromChild(
        [&](int rowsFd) {
            if (!withStandIns({{passwd, "/etc/passwd"}, {nsswitch, "/etc/nsswitch.conf"}}))
                return kNoNamespace;
            if (!becomeRunnerWithCapabilities(false, false))
                return kNoCapabilities;
            return sendRowsOfFullRun(folder, rowsFd);
        },
        exit);
    if (exit == kNoNamespace)
        TARVELO_SKIP_UNLESS("this process may not make a mount namespace (needs CAP_SYS_ADMIN)");
    if (exit == kNoCapabilities)
        TARVELO_SKIP_UNLESS("this process may not keep capabilities under another uid");
    ASSERT_EQ(exit, 0);
    const QByteArray why = "|not changed (Permission denied)\n";
    EXPECT_EQ(rows.toStdString(),
              (folder + "/Note.textClipping" + why + folder + "/photo" + why).toStdString());
    EXPECT_EQ(testfiles::namesIn(folder), namesBefore);
    EXPECT_EQ(testfiles::readFile(folder + "/Note.textClipping"), QByteArray());
    EXPECT_TRUE(log.lines().isEmpty());
}

// On a volume that keeps no modes (it refuses every change of one), the
// execute bits of a file the run acts on as its owner mean nothing: the
// file is renamed as for the runner's own.
TEST(ActingIdentity, AVolumeWithoutModesRefusesHarmlesslyForTheOwnerActedAs)
{
    TARVELO_NEEDS_OTHER_USER();
    using forks::filemodes::Volume;
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    const QByteArray folder = root + "/shared";
    ASSERT_TRUE(folderOf(folder, 0, 0, 0777));
    ASSERT_TRUE(
        classic::build(folder, {{"photo", "\xff\xd8\xff", {}, FinderInfo("JPEG", "8BIM"), 0755}}));
    for (const char *name : {"/photo", "/._photo"})
        ASSERT_TRUE(ownedBy(folder + name, kColleague, kColleague));
    const ScopedLog log;
    HeadlessWindow window;
    window.addExtChk = true;
    window.queue(folder);
    forks::filemodes::setVolumeForTesting(Volume::RefusesModes, ENOSYS);
    const bool ran = window.runToEnd();
    forks::filemodes::setVolumeForTesting(Volume::KeepsModes);
    ASSERT_TRUE(ran);
    EXPECT_EQ(rowLines(window).toStdString(), (folder + "/photo|added ext\n").toStdString());
    EXPECT_TRUE(testfiles::exists(folder + "/photo.jpg"));
}

// Files that only their own rows tell about: an inode linked from
// elsewhere, a tree restored under a folder only root may enter, a killed
// writer's temporary in a sticky folder.
struct Scene {
    QByteArray queued;   // below the root
    QByteArray row;      // the row checked, below the root
    const char *status;  // its status
    QByteArray kept;     // below the root: keeps its name and mode
    mode_t keptMode = 0; // that mode
    QByteArray gone;     // below the root: removed by the run, and logged
    QByteArray after;    // below the root: there after the run
};

struct Case {
    const char *label;
    std::function<bool(const QByteArray &root, Scene &scene)> build;
};

const Case kCases[] = {
    {"HardLinkOfAColleaguesScriptInAFolderAnyoneMayChange",
     [](const QByteArray &root, Scene &scene) {
         scene = {"mine", "mine/doc", "failed (file has other links)", "private/script", 0770,
                  {},     {}};
         const QByteArray script = root + "/private/script";
         return folderOf(root + "/private", kColleague, kColleague, 0700) &&
                folderOf(root + "/mine", kIntruder, kIntruder, 0777) &&
                testfiles::writeFile(script, "plain words\n", 0770) &&
                ::chmod(script.constData(), 0770) == 0 && ownedBy(script, kColleague, kColleague) &&
                ::link(script.constData(), (root + "/mine/doc").constData()) == 0;
     }},
    {"HardLinkOfRootsToolInAnotherUsersFolder",
     [](const QByteArray &root, Scene &scene) {
         scene = {"mine", "mine/tool", "failed (file has other links)", "bin/tool", 0755, {}, {}};
         const QByteArray tool = root + "/bin/tool";
         return folderOf(root + "/bin", 0, 0, 0755) &&
                folderOf(root + "/mine", kIntruder, kIntruder, 0755) &&
                classic::build(
                    root, {{"bin/tool", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw"), 0755}}) &&
                ::link(tool.constData(), (root + "/mine/tool").constData()) == 0 &&
                ::link((root + "/bin/._tool").constData(), (root + "/mine/._tool").constData()) ==
                    0;
     }},
    {"ArchiveOfAnOwnerWithoutAccountUnderARootOnlyFolder",
     [](const QByteArray &root, Scene &scene) {
         scene = {"locked/archive",           "locked/archive/readme", "added ext", {}, 0, {},
                  "locked/archive/readme.txt"};
         return folderOf(root + "/locked", 0, 0, 0700) &&
                folderOf(root + "/locked/archive", kRestoredOwner, kRestoredOwner, 0755) &&
                classic::build(root, {{"locked/archive/readme", "plain words\n"}}) &&
                ownedBy(root + "/locked/archive/readme", kRestoredOwner, kRestoredOwner);
     }},
    {"KilledWritersTemporaryInAStickyFolder",
     [](const QByteArray &root, Scene &scene) {
         scene = {"shared",
                  "shared/report",
                  "added ext",
                  {},
                  0,
                  "shared/.tarvelo-write-Ab3dE9",
                  "shared/report.pdf"};
         const QByteArray shared = root + "/shared";
         return folderOf(shared, 0, 0, 01777) &&
                classic::build(root,
                               {{"shared/report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")}}) &&
                testfiles::writeFile(shared + "/.tarvelo-write-Ab3dE9", "bplist00", 0600) &&
                ownedBy(shared + "/.tarvelo-write-Ab3dE9", kColleague, kColleague) &&
                ownedBy(shared + "/report", kColleague, kColleague) &&
                ownedBy(shared + "/._report", kColleague, kColleague);
     }},
};

class OwnersFiles : public ::testing::TestWithParam<Case> {};

TEST_P(OwnersFiles, TheRowSaysWhatWasDone)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    Scene scene;
    ASSERT_TRUE(GetParam().build(root, scene));
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root + '/' + scene.queued);
    ASSERT_TRUE(window.runToEnd());
    const ProcessingResult *row = window.resultFor(root + '/' + scene.row);
    ASSERT_NE(row, nullptr) << rowLines(window).constData();
    EXPECT_EQ(row->status.toStdString(), scene.status) << rowLines(window).constData();
    if (!scene.kept.isEmpty()) {
        EXPECT_EQ(modeOf(root + '/' + scene.kept), scene.keptMode);
        EXPECT_EQ(modeOf(root + '/' + scene.row), scene.keptMode);
    }
    if (!scene.gone.isEmpty()) {
        EXPECT_FALSE(testfiles::exists(root + '/' + scene.gone));
        EXPECT_TRUE(log.lines().contains("Remove leftover temporary file '" + root + '/' +
                                         scene.gone + "'"))
            << log.lines().join('\n').constData();
    }
    if (!scene.after.isEmpty()) {
        EXPECT_TRUE(testfiles::exists(root + '/' + scene.after));
    }
}

INSTANTIATE_TEST_SUITE_P(ActingIdentity, OwnersFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.label);
                         });

// Writes `text` over the file at `path` in place (a bind mount shows the
// same inode).
bool rewrite(const QByteArray &path, const QByteArray &text)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The colleague's account, with a second group that alone may write in a
// folder. A run takes the account's groups as they are when it starts:
// the first repairs the colleague's file there; the colleague leaves the
// group before the second, which then may not. Accounts are stand-ins
// bind-mounted over /etc/passwd and /etc/group in a child's own mount
// namespace.
TEST(ActingIdentity, TheOwnersGroupsAreTheAccountsAtEachRun)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    const QByteArray folder = root + "/group";
    ASSERT_TRUE(folderOf(folder, 0, kShareGroup, 0770));
    ASSERT_TRUE(classic::build(folder, {{"first", "plain words\n"}, {"second", "plain words\n"}}));
    for (const char *name : {"/first", "/second"})
        ASSERT_TRUE(ownedBy(folder + name, kColleague, kColleague));
    const QByteArray passwd = root + "/passwd";
    const QByteArray group = root + "/group-file";
    const QByteArray groupLines = "root:x:0:\ncolleague:x:4242:\n";
    ASSERT_TRUE(testfiles::writeFile(
        passwd, "root:x:0:0:root:/root:/bin/sh\ncolleague:x:4242:4242::/nonexistent:/bin/sh\n",
        0644));
    ASSERT_TRUE(testfiles::writeFile(group, groupLines + "share:x:4646:colleague\n", 0644));
    const ScopedLog log;

    int exit = -1;
    const QByteArray rows = textFromChild(
        [&](int rowsFd) {
            if (!withStandIns({{passwd, "/etc/passwd"}, {group, "/etc/group"}}))
                return kNoNamespace;
            QByteArray both;
            for (const char *name : {"/first", "/second"}) {
                HeadlessWindow window;
                window.addExtChk = true;
                window.queue(folder + name);
                if (!window.runToEnd())
                    return 1;
                both += rowLines(window);
                if (!rewrite(group, groupLines + "share:x:4646:\n"))
                    return 2;
            }
            return sendAll(rowsFd, both) ? 0 : 1;
        },
        exit);
    if (exit == kNoNamespace)
        TARVELO_SKIP_UNLESS("this process may not make a mount namespace (needs CAP_SYS_ADMIN)");
    ASSERT_EQ(exit, 0);
    EXPECT_EQ(rows.toStdString(),
              (folder + "/first|added ext\n" + folder + "/second|failed (Permission denied)\n")
                  .toStdString());
    EXPECT_EQ(testfiles::namesIn(folder), (QList<QByteArray>{"first.txt", "second"}));
}

} // namespace
