// Which folders a privileged run acts in as each file's owner, and that the
// owner's identity is taken by the acting thread alone and given back.
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kColleague = 4242;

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
    };
    const Row rows[] = {
        {"runner's own 0755", 0, 0755, 0, false},
        {"runner's own 0700", 0, 0700, 0, false},
        {"runner's own, sticky and open to all", 0, 01777, 0, true},
        {"group may write", 0, 0775, 0, true},
        {"another owner's 0755", kColleague, 0755, 0, true},
        {"an ACL entry that reads", 0, 0755, 5, false},
        {"an ACL entry that writes", 0, 0755, 7, true},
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
            const Entry entries[] = {{0x01, 7, uint32_t(-1)},
                                     {0x02, r.aclUserPerm, kColleague},
                                     {0x04, 5, uint32_t(-1)},
                                     {0x10, 7, uint32_t(-1)},
                                     {0x20, 5, uint32_t(-1)}};
            QByteArray acl(4, '\0');
            acl[0] = 2;
            acl.append(reinterpret_cast<const char *>(entries), sizeof entries);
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
    const forks::Identity owner = forks::ownerOf(st);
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

} // namespace
