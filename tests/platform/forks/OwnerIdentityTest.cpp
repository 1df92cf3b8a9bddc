// Which folders a privileged run acts in as each file's owner, and that the
// owner's identity is taken by the acting thread alone and given back.
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kColleague = 4242;
constexpr gid_t kShareGroup = 4646;

// This thread's supplementary groups (the raw call: its own), sorted.
std::vector<gid_t> threadGroups()
{
    std::vector<gid_t> groups(size_t(::syscall(SYS_getgroups, 0, nullptr)));
    groups.resize(size_t(std::max(0L, ::syscall(SYS_getgroups, groups.size(), groups.data()))));
    std::sort(groups.begin(), groups.end());
    return groups;
}

uint64_t overridesInEffect()
{
    return forks::effectiveCapabilities().value_or(~uint64_t(0)) & forks::overridingCapabilities();
}

// A folder's owner, mode and ACL, and whether others may change it.
TEST(OwnerIdentity, OthersMayChangeAFolderWithAnotherOwnerAWriteBitOrAWriteAcl)
{
    TARVELO_NEEDS_OTHER_USER();
    struct Row {
        const char *label;
        uid_t owner;
        mode_t mode;
        uint16_t aclUserPerm; // an ACL entry for the colleague, 0 for none
        bool others;
        uint16_t aclTag = 0x02; // the entry's: a named user's, or 0x08 a named group's
    };
    const Row rows[] = {
        {"runner's own 0755", 0, 0755, 0, false},
        {"runner's own 0700", 0, 0700, 0, false},
        {"runner's own, sticky and open to all", 0, 01777, 0, true},
        {"group may write", 0, 0775, 0, true},
        {"another owner's 0755", kColleague, 0755, 0, true},
        {"an ACL entry that reads", 0, 0755, 5, false},
        {"an ACL entry that writes", 0, 0755, 7, true},
        {"a named group's ACL entry that reads", 0, 0755, 5, false, 0x08},
        {"a named group's ACL entry that writes", 0, 0755, 7, true, 0x08},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path()) + "/folder";
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        ASSERT_EQ(::chown(folder.constData(), r.owner, r.owner), 0);
        ASSERT_EQ(::chmod(folder.constData(), r.mode), 0);
        if (r.aclUserPerm) {
            struct Entry {
                uint16_t tag, perm;
                uint32_t id;
            };
            // In the order of their tags, as the kernel wants them.
            std::vector<Entry> entries = {{0x01, 7, uint32_t(-1)},
                                          {r.aclTag, r.aclUserPerm, kColleague},
                                          {0x04, 5, uint32_t(-1)},
                                          {0x10, 7, uint32_t(-1)},
                                          {0x20, 5, uint32_t(-1)}};
            std::sort(entries.begin(), entries.end(),
                      [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
            QByteArray acl(4, '\0');
            acl[0] = 2;
            acl.append(reinterpret_cast<const char *>(entries.data()),
                       qsizetype(entries.size() * sizeof(Entry)));
            TARVELO_NEEDS(::setxattr(folder.constData(), "system.posix_acl_access", acl.constData(),
                                     size_t(acl.size()), 0) == 0,
                          std::string("no access ACLs here: ") + std::strerror(errno));
            ASSERT_EQ(::chmod(folder.constData(), r.mode), 0);
        }
        const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(forks::othersMayChange(fd.get()), r.others);
    }
}

// The owner's identity is this thread's alone while it acts, and its own
// comes back after; a uid without an account acts with the file's group.
TEST(OwnerIdentity, ActingTakesTheOwnersIdentityOnThisThreadOnly)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/private";
    ASSERT_EQ(::mkdir(file.constData(), 0700), 0); // root's alone
    struct stat st {};
    st.st_uid = kColleague;
    st.st_gid = kColleague;
    const std::optional<forks::Identity> found = forks::ownerOf(st);
    ASSERT_TRUE(found);
    const forks::Identity owner = *found;
    EXPECT_EQ(owner.uid, kColleague);
    EXPECT_EQ(owner.gid, gid_t(kColleague));
    EXPECT_EQ(owner.groups, std::vector<gid_t>{kColleague});
    // A thread that was there before: it keeps the process's identity.
    std::promise<void> asked;
    std::promise<uid_t> answered;
    std::thread other([&] {
        asked.get_future().wait();
        answered.set_value(uid_t(::setfsuid(uid_t(-1))));
    });
    {
        const forks::ActingAs acting(owner);
        EXPECT_TRUE(acting.acting());
        EXPECT_EQ(uid_t(::setfsuid(uid_t(-1))), kColleague);
        EXPECT_TRUE(forks::actingIdentity());
        // The kernel now judges as the owner: root's private folder is shut.
        EXPECT_EQ(::faccessat(AT_FDCWD, (file + "/x").constData(), F_OK, AT_EACCESS), -1);
        EXPECT_EQ(errno, EACCES);
        {
            const forks::ActingAsRunner runner;
            EXPECT_EQ(uid_t(::setfsuid(uid_t(-1))), 0u);
            EXPECT_FALSE(forks::actingIdentity());
        }
        EXPECT_EQ(uid_t(::setfsuid(uid_t(-1))), kColleague);
        asked.set_value();
        EXPECT_EQ(answered.get_future().get(), 0u);
    }
    other.join();
    EXPECT_EQ(uid_t(::setfsuid(uid_t(-1))), 0u);
    EXPECT_FALSE(forks::actingIdentity());
}

// Inside the scope the thread has the owner's groups, and none of the
// overriding capabilities in effect; the runner's groups and capabilities
// come back after, and inside an ActingAsRunner scope.
TEST(OwnerIdentity, ActingTakesTheOwnersGroupsAndSetsDownTheOverrides)
{
    TARVELO_NEEDS_OTHER_USER();
    const std::vector<gid_t> runnersGroups = threadGroups();
    const std::optional<uint64_t> runnersCapabilities = forks::effectiveCapabilities();
    ASSERT_TRUE(runnersCapabilities);
    ASSERT_NE(*runnersCapabilities & forks::overridingCapabilities(), 0u);
    forks::Identity owner;
    owner.uid = kColleague;
    owner.gid = kColleague;
    owner.groups = {kShareGroup, kColleague};
    {
        const forks::ActingAs acting(owner);
        ASSERT_TRUE(acting.acting());
        EXPECT_EQ(threadGroups(), (std::vector<gid_t>{kColleague, kShareGroup}));
        EXPECT_EQ(overridesInEffect(), 0u);
        {
            const forks::ActingAsRunner runner;
            EXPECT_EQ(threadGroups(), runnersGroups);
            EXPECT_EQ(forks::effectiveCapabilities(), runnersCapabilities);
        }
        EXPECT_EQ(threadGroups(), (std::vector<gid_t>{kColleague, kShareGroup}));
        EXPECT_EQ(overridesInEffect(), 0u);
    }
    EXPECT_EQ(threadGroups(), runnersGroups);
    EXPECT_EQ(forks::effectiveCapabilities(), runnersCapabilities);
}

// The runner's own file in a folder others may change: the runner acts as
// itself (its groups untouched, no command started as another user) but
// without its overrides, so a file of its own that it left no permission
// on stays shut; a folder only the runner may change needs no acting.
TEST(OwnerIdentity, TheRunnersOwnFileIsActedOnAsItselfWithoutOverrides)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray shared = QFile::encodeName(dir.path()) + "/shared";
    ASSERT_EQ(::mkdir(shared.constData(), 0777), 0);
    ASSERT_EQ(::chmod(shared.constData(), 0777), 0);
    const QByteArray shut = shared + "/shut";
    ASSERT_TRUE(testfiles::writeFile(shut, "private", 0000));
    ASSERT_EQ(::chmod(shut.constData(), 0000), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(shut.constData(), &st), 0);
    const UniqueFd folder(::open(shared.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const std::vector<gid_t> runnersGroups = threadGroups();
    {
        const forks::ActAsOwner owner(folder.get(), st);
        ASSERT_TRUE(owner.acting());
        EXPECT_EQ(owner.error(), 0);
        EXPECT_EQ(threadGroups(), runnersGroups);
        EXPECT_FALSE(forks::actingIdentity());
        EXPECT_EQ(overridesInEffect(), 0u);
        EXPECT_EQ(::open(shut.constData(), O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, EACCES);
    }
    const UniqueFd opened(::open(shut.constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(opened.valid());
    ASSERT_EQ(::chmod(shared.constData(), 0755), 0);
    const forks::ActAsOwner none(folder.get(), st);
    EXPECT_FALSE(none.acting());
    EXPECT_NE(overridesInEffect(), 0u);
}

} // namespace
