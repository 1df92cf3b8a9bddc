// Root repairs a tree where a file and its companion need not have one
// owner: a hard link can put a colleague's private companion beside an
// intruder's empty file, or a colleague's private clipping beside the
// intruder's companion. One owner holds a file and its companion: a pair
// with two owners is listed "failed (companion has another owner)", no line
// is logged and neither file changes; a pair of one owner is repaired
// whoever else may read either file (the owner set both).
#include "forks/CarriedBytes.h"
#include "EngineHarness.h"
#include "SeenEntry.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using classic::FinderInfo;

constexpr uid_t kColleague = 4242;
constexpr uid_t kIntruder = 4343;
constexpr gid_t kOtherGroup = 4444;

enum class Carried {
    ClippingTextIntoDataFile,  // the companion's TEXT resource becomes the data file
    LocationIntoDataFile,      // the companion's URL resource becomes the data file
    ClippingDataIntoCompanion, // the data file's text becomes the companion's fork
    LocationDataIntoCompanion, // the data file's URL becomes the companion's fork
};

struct Owned {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

// Which files have an access ACL that lets the intruder read them.
enum class Acl { None, OnFileWritten, OnSource, OnBoth };

struct Case {
    const char *label;
    Carried carried;
    Owned data;
    Owned companion;
    Acl acl;
    const char *status; // the row; "√ (updated)" for a repair made
};

constexpr Owned owned(uid_t owner, mode_t mode, gid_t group = gid_t(-1))
{
    return {owner, group == gid_t(-1) ? gid_t(owner) : group, mode};
}

const char *const kUpdated = "√ (updated)";
const char *const kOtherOwner = "failed (companion has another owner)";

bool intoDataFile(Carried carried)
{
    return carried == Carried::ClippingTextIntoDataFile || carried == Carried::LocationIntoDataFile;
}

QByteArray nameFor(Carried carried)
{
    switch (carried) {
    case Carried::ClippingTextIntoDataFile:
    case Carried::ClippingDataIntoCompanion:
        return "Note.textClipping";
    case Carried::LocationIntoDataFile:
    case Carried::LocationDataIntoCompanion:
        return "Site.webloc";
    }
    return {};
}

classic::File fileFor(Carried carried)
{
    const QByteArray name = nameFor(carried);
    switch (carried) {
    case Carried::ClippingTextIntoDataFile:
        return {name, "", {{"TEXT", {{256, std::nullopt, "private words"}}}}};
    case Carried::LocationIntoDataFile:
        return {name, "", {{"url ", {{256, std::nullopt, "http://secret.example/token"}}}}};
    case Carried::ClippingDataIntoCompanion:
        return {name,
                classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                  "<data>cHJpdmF0ZSB3b3Jkcw==</data></dict></dict>"),
                {},
                FinderInfo("clpt", "MACS")};
    case Carried::LocationDataIntoCompanion:
        return {
            name, classic::webloc("http://secret.example/token"), {}, FinderInfo("ilht", "MACS")};
    }
    return {name};
}

bool setOwned(const QByteArray &path, const Owned &owned)
{
    return ::chown(path.constData(), owned.owner, owned.group) == 0 &&
           ::chmod(path.constData(), owned.mode) == 0;
}

// An access ACL that lets the intruder read the file, over its mode.
int letIntruderRead(const QByteArray &path, mode_t mode)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint16_t owner = (mode >> 6) & 7, group = (mode >> 3) & 7, other = mode & 7;
    const Entry entries[] = {{0x01, owner, uint32_t(-1)},
                             {0x02, 4, kIntruder},
                             {0x04, group, uint32_t(-1)},
                             {0x10, uint16_t(group | 4), uint32_t(-1)},
                             {0x20, other, uint32_t(-1)}};
    QByteArray acl(4, '\0');
    acl[0] = 2; // version, little-endian
    acl.append(reinterpret_cast<const char *>(entries), sizeof entries);
    return ::setxattr(path.constData(), "system.posix_acl_access", acl.constData(),
                      size_t(acl.size()), 0) == 0
               ? 0
               : errno;
}

class CarriedBytes : public ::testing::TestWithParam<Case> {};

TEST_P(CarriedBytes, GoOnlyWhereNobodyNewMayReadThem)
{
    TARVELO_NEEDS_OTHER_USER();
    const Case c = GetParam();
    QTemporaryDir dir;
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(classic::build(root, {fileFor(c.carried)}));
    const QByteArray data = root + '/' + nameFor(c.carried);
    const QByteArray companion = forks::companionPath(data);
    ASSERT_TRUE(setOwned(data, c.data));
    ASSERT_TRUE(setOwned(companion, c.companion));
    const bool written = std::strcmp(c.status, kUpdated) == 0;
    const QByteArray destination = intoDataFile(c.carried) ? data : companion;
    if (c.acl != Acl::None) {
        const Owned &into = intoDataFile(c.carried) ? c.data : c.companion;
        const Owned &from = intoDataFile(c.carried) ? c.companion : c.data;
        const QByteArray source = intoDataFile(c.carried) ? companion : data;
        const bool onDestination = c.acl != Acl::OnSource;
        const int err = onDestination ? letIntruderRead(destination, into.mode)
                                      : letIntruderRead(source, from.mode);
        TARVELO_NEEDS(err == 0, std::string("no access ACLs here: ") + std::strerror(err));
        if (c.acl == Acl::OnBoth) {
            ASSERT_EQ(letIntruderRead(source, into.mode), 0);
        }
    }
    const SeenEntry dataBefore = look(data);
    const SeenEntry companionBefore = look(companion);

    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());

    const ProcessingResult *row = window.resultFor(data);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status.toStdString(), std::string(c.status));
    EXPECT_EQ(row->updated, written);
    if (!written) {
        expectUnchanged(dataBefore, data);
        expectUnchanged(companionBefore, companion);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').constData();
        EXPECT_EQ(testfiles::namesIn(root),
                  (QList<QByteArray>{"._" + nameFor(c.carried), nameFor(c.carried)}));
        return;
    }
    // Repaired: the file written keeps its owner, group and mode.
    const SeenEntry &destinationBefore = intoDataFile(c.carried) ? dataBefore : companionBefore;
    const SeenEntry after = look(destination);
    EXPECT_TRUE(after.bytes() != destinationBefore.bytes()) << "nothing was written";
    EXPECT_EQ(after.st.st_uid, destinationBefore.st.st_uid);
    EXPECT_EQ(after.st.st_gid, destinationBefore.st.st_gid);
    EXPECT_EQ(after.st.st_mode, destinationBefore.st.st_mode);
    EXPECT_EQ(log.lines().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    BetweenAFileAndItsCompanion, CarriedBytes,
    ::testing::Values(
        // Two owners, whoever may read either file: refused.
        // A colleague's private companion beside the intruder's empty file.
        Case{"ClippingTextFromAnotherOwnersCompanion", Carried::ClippingTextIntoDataFile,
             owned(kIntruder, 0644), owned(kColleague, 0600), Acl::None, kOtherOwner},
        Case{"LocationFromAnotherOwnersCompanion", Carried::LocationIntoDataFile,
             owned(kIntruder, 0600), owned(kColleague, 0640), Acl::None, kOtherOwner},
        // A colleague's private clipping beside the intruder's companion.
        Case{"ClippingDataIntoAnotherOwnersCompanion", Carried::ClippingDataIntoCompanion,
             owned(kColleague, 0600), owned(kIntruder, 0644), Acl::None, kOtherOwner},
        Case{"LocationDataIntoAnotherOwnersCompanion", Carried::LocationDataIntoCompanion,
             owned(kColleague, 0600), owned(kIntruder, 0600), Acl::None, kOtherOwner},
        // Readable by everyone, but another owner's.
        Case{"ReadableCompanionOfAnotherOwner", Carried::ClippingTextIntoDataFile,
             owned(kIntruder, 0644), owned(kColleague, 0644), Acl::None, kOtherOwner},
        Case{"ReadableFileOfAnotherOwner", Carried::LocationDataIntoCompanion,
             owned(kColleague, 0644), owned(kIntruder, 0600), Acl::None, kOtherOwner},
        Case{"AnotherOwnersCompanionWithOneAclOnBoth", Carried::LocationIntoDataFile,
             owned(kIntruder, 0600), owned(kColleague, 0600), Acl::OnBoth, kOtherOwner},
        // One owner, whatever the groups, modes and ACLs: repaired.
        Case{"PrivateCompanionIntoReadableFile", Carried::ClippingTextIntoDataFile,
             owned(kColleague, 0644), owned(kColleague, 0600), Acl::None, kUpdated},
        Case{"CompanionOfOneGroupIntoFileOfAnother", Carried::LocationIntoDataFile,
             owned(kColleague, 0640, kOtherGroup), owned(kColleague, 0640), Acl::None, kUpdated},
        Case{"PrivateFileIntoReadableCompanion", Carried::LocationDataIntoCompanion,
             owned(kColleague, 0600), owned(kColleague, 0604), Acl::None, kUpdated},
        Case{"PrivateFileIntoCompanionWithAnAcl", Carried::ClippingDataIntoCompanion,
             owned(kColleague, 0600), owned(kColleague, 0600), Acl::OnFileWritten, kUpdated},
        Case{"OneOwnerOneMode", Carried::LocationIntoDataFile, owned(kColleague, 0640),
             owned(kColleague, 0640), Acl::None, kUpdated},
        Case{"IntoANarrowerCompanion", Carried::ClippingDataIntoCompanion, owned(kColleague, 0640),
             owned(kColleague, 0600), Acl::None, kUpdated},
        Case{"OneAclOnBoth", Carried::LocationIntoDataFile, owned(kColleague, 0600),
             owned(kColleague, 0600), Acl::OnBoth, kUpdated},
        // A user's own clipping in a setgid project folder whose default ACL
        // the copy of its companion did not take (touch 0664, cp 0644).
        Case{"OwnClippingInAProjectFolder", Carried::ClippingTextIntoDataFile,
             owned(kColleague, 0664, kOtherGroup), owned(kColleague, 0644, kOtherGroup),
             Acl::OnFileWritten, kUpdated},
        // One added ACL reader on either file of a 0644 pair.
        Case{"OneAclReaderOnTheFileWritten", Carried::ClippingDataIntoCompanion,
             owned(kColleague, 0644), owned(kColleague, 0644), Acl::OnFileWritten, kUpdated},
        Case{"OneAclReaderOnTheSource", Carried::ClippingTextIntoDataFile, owned(kColleague, 0644),
             owned(kColleague, 0644), Acl::OnSource, kUpdated},
        // A group's 0660 clipping of root's whose data file has an ACL entry.
        Case{"GroupClippingWithAnAclOnItsDataFile", Carried::ClippingTextIntoDataFile,
             owned(0, 0660, kOtherGroup), owned(0, 0660, kOtherGroup), Acl::OnFileWritten,
             kUpdated}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// A broken alias's bookmark data is written back into the file it was read
// from, never into another: with the intruder's alias swapped for a link to
// a colleague's private alias while the run looks at it, and swapped back
// before it writes, the intruder's file gets none of the colleague's bytes.
TEST(CarriedBytesOfAnAlias, ComeOnlyFromTheFileExamined)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray tree = base + "/tree";
    const QByteArray alias = tree + "/Alias";
    const QByteArray ownAside = base + "/intruder's alias";
    const QByteArray colleagues = base + "/colleague's alias";
    ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
    const QByteArray own = QByteArray("book\0\0\0\0mark\0\0\0\0", 16) + QByteArray(48, 'o');
    const QByteArray secret = QByteArray("book\0\0\0\0mark\0\0\0\0", 16) + "private bookmark";
    ASSERT_TRUE(classic::build(tree, {{"Alias", own, {}, FinderInfo("fdrp", "MACS", 0)}}));
    ASSERT_TRUE(setOwned(alias, owned(kIntruder, 0644)));
    ASSERT_TRUE(setOwned(forks::companionPath(alias), owned(kIntruder, 0644)));
    ASSERT_EQ(::link(alias.constData(), ownAside.constData()), 0);
    ASSERT_TRUE(testfiles::writeFile(colleagues, secret, 0600));
    ASSERT_TRUE(setOwned(colleagues, owned(kColleague, 0600)));
    const SeenEntry colleaguesBefore = look(colleagues);

    const auto putAtName = [&](const QByteArray &file) {
        const QByteArray aside = tree + "/.aside";
        ::link(file.constData(), aside.constData());
        ::rename(aside.constData(), alias.constData());
    };
    // In for the read (once the file-type command has described the
    // intruder's file and the Finder info is being looked for), out again
    // once the bookmark data is read.
    std::atomic<int> commands{0};
    const ScopedRunner runner([&] {
        if (commands.fetch_add(1) == 1)
            putAtName(colleagues);
    });
    static std::function<void()> swapBack;
    std::atomic<bool> swappedBack{false};
    swapBack = [&] {
        if (!swappedBack.exchange(true))
            putAtName(ownAside);
    };
    forks::setWritePointHook([](const char *point) {
        if (std::strcmp(point, MainWinEngine::kBookmarkReadWritePoint) == 0)
            swapBack();
    });
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(tree);
    const bool ended = window.runToEnd();
    forks::setWritePointHook(nullptr);
    ASSERT_TRUE(ended);
    // The run may meet the colleague's file before it reads any bookmark:
    // the xattr helper, told the file examined, refuses another at its name.
    swapBack();

    expectUnchanged(colleaguesBefore, colleagues);
    const SeenEntry now = look(alias);
    EXPECT_EQ(now.st.st_uid, kIntruder);
    EXPECT_FALSE(now.bytes().contains("private")) << "the colleague's bookmark reached the tree";
    EXPECT_TRUE(now.bytes() == own);
}

} // namespace

namespace {

// A source that could not be looked at refuses every destination with the
// failed look's own reason (for the row), not a made-up one.
TEST(CarriedBytesScope, ASourceThatCannotBeLookedAtRefusesWithItsReason)
{
    const forks::CarriedBytes carried;
    forks::noteCarriedFrom(-1); // fstat fails: EBADF
    struct stat destination {};
    EXPECT_EQ(forks::mayCarryInto(-1, destination), EBADF);
    EXPECT_EQ(carried.refusal(), forks::CarryRefusal::SourceUnknown);
    EXPECT_EQ(carried.sourceError(), EBADF);
}

} // namespace
