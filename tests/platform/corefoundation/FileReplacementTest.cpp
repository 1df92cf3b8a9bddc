// A file replaced through a temporary file keeps what the file had: its
// owner where the writer may keep it, otherwise at least its group (so the
// group's other members keep their access), its mode, its extended
// attributes and its access ACL. The same holds for companion rewrites and
// for the staged copy of a companion, which share the temporary files.
#include "corefoundation/StreamEngine.h"
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr gid_t kSharedGroup = 4244; // the group that shares the folder
constexpr uid_t kMember = 4243;      // a member of it, and no owner of anything
constexpr gid_t kMembersGroup = 4246;
constexpr uid_t kNamedUser = 4245; // named in the files' ACL
constexpr char kAcl[] = "system.posix_acl_access";

constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr uid_t kDaemon = 1; // named in a folder's default ACL

// An ACL in the kernel's xattr form: owner, a named user, the owning group,
// the mask and others, with these permissions.
QByteArray aclBytes(uint16_t owner, uid_t named, uint16_t namedPerm, uint16_t group, uint16_t mask,
                    uint16_t others)
{
    QByteArray acl;
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            acl += char((v >> (8 * i)) & 0xff);
    };
    const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        acl += char(tag & 0xff);
        acl += char(tag >> 8);
        acl += char(perm & 0xff);
        acl += char(perm >> 8);
        put32(id);
    };
    put32(2);                          // version
    entry(0x01, owner, uint32_t(-1));  // owner
    entry(0x02, namedPerm, named);     // named user
    entry(0x04, group, uint32_t(-1));  // owning group
    entry(0x10, mask, uint32_t(-1));   // mask
    entry(0x20, others, uint32_t(-1)); // others
    return acl;
}

// An access ACL: owner rw, kNamedUser rw, group rw, mask rw, others
// nothing (mode 0660).
QByteArray accessAcl()
{
    return aclBytes(6, kNamedUser, 6, 6, 6, 0);
}

// An access ACL whose mask (rw) is wider than its owning group's entry (r):
// the mode shows the mask, 0660, while the group may only read.
QByteArray maskWiderThanGroup()
{
    return aclBytes(6, kNamedUser, 6, 4, 6, 0);
}

constexpr char kCapability[] = "security.capability";

// A file capability in the kernel's xattr form (revision 2): CAP_NET_BIND_SERVICE
// permitted, nothing inheritable.
QByteArray fileCapability()
{
    QByteArray cap;
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            cap += char((v >> (8 * i)) & 0xff);
    };
    put32(0x02000000); // revision 2, not effective
    put32(1u << 10);   // permitted, low word: CAP_NET_BIND_SERVICE
    put32(0);          // inheritable, low word
    put32(0);          // permitted, high word
    put32(0);          // inheritable, high word
    return cap;
}

QByteArray attribute(const QByteArray &path, const char *name)
{
    QByteArray value(4096, '\0');
    const ssize_t n = ::lgetxattr(path.constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray("<none>") : value.left(n);
}

// Runs `write` in a child process that has become `user` with `group` and
// the supplementary `groups`; the child's exit: 0 when `write` succeeded,
// 11 when it failed, 10 when the user could not be taken on.
int runAs(uid_t user, gid_t group, std::vector<gid_t> groups, const std::function<bool()> &write)
{
    return childprocess::run([&] {
        if (::setgroups(groups.size(), groups.data()) != 0 ||
            ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
            return 10;
        return write() ? 0 : 11;
    });
}

struct Writer {
    const char *name;
    // Replaces (or, for the staged copy, copies) a file of `folder`.
    std::function<bool(const QByteArray &folder)> write;
    const char *written; // the file whose ownership and attributes count
};

bool replaceThroughStream(const QByteArray &path, bool empty = false)
{
    const std::unique_ptr<cfstream::Engine> engine = cfstream::fileWriter(path);
    static const uint8_t kBytes[] = "new contents";
    return engine->open() == 0 &&
           (empty || engine->write(kBytes, sizeof kBytes) == sizeof kBytes) && engine->close() == 0;
}

const Writer kWriters[] = {
    {"file stream", [](const QByteArray &folder) { return replaceThroughStream(folder + "/file"); },
     "file"},
    // No byte is written: nothing the kernel does on a write clears what
    // the file had, and only what the writer copies is there.
    {"file stream writing nothing",
     [](const QByteArray &folder) { return replaceThroughStream(folder + "/file", true); }, "file"},
    {"companion rewrite",
     [](const QByteArray &folder) {
         return forks::writeResourceFork(folder + "/file", "a new fork") == forks::Status::Ok;
     },
     "._file"},
    {"staged companion copy",
     [](const QByteArray &folder) {
         return forks::copyCompanionFile(folder + "/._file", folder + "/._file.txt") == 0;
     },
     "._file.txt"},
};

class FileReplacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        TARVELO_NEEDS_OTHER_USER();
        base = QFile::encodeName(dir.path());
        ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    }

    // A folder shared by kSharedGroup holding "file" and its companion,
    // both root:kSharedGroup 0660 with a user attribute, a trusted one and
    // the access ACL. False (with a skip) where the file system has no
    // attributes or ACLs.
    bool makeSharedFolder(const QByteArray &folder)
    {
        if (::mkdir(folder.constData(), 0770) != 0 ||
            ::chown(folder.constData(), 0, kSharedGroup) != 0 ||
            ::chmod(folder.constData(), 0770) != 0)
            return false;
        for (const QByteArray &path : {folder + "/file", folder + "/._file"}) {
            const QByteArray bytes =
                path.endsWith("._file") ? fixture::companion({{2, "old fork"}}) : "old";
            if (!testfiles::writeFile(path, bytes, 0660) ||
                ::chown(path.constData(), 0, kSharedGroup) != 0 ||
                ::chmod(path.constData(), 0660) != 0)
                return false;
            const QByteArray acl = accessAcl();
            const QByteArray capability = fileCapability();
            if (::lsetxattr(path.constData(), "user.note", "kept", 4, 0) != 0 ||
                ::lsetxattr(path.constData(), "trusted.note", "root's", 6, 0) != 0 ||
                ::lsetxattr(path.constData(), kCapability, capability.constData(),
                            size_t(capability.size()), 0) != 0 ||
                ::lsetxattr(path.constData(), kAcl, acl.constData(), size_t(acl.size()), 0) != 0) {
                skipped = true;
                return false;
            }
        }
        return true;
    }

    // A new folder for one case, with exactly `mode`; empty on failure.
    QByteArray caseFolder(const char *stem, mode_t mode)
    {
        const QByteArray folder = base + '/' + stem + QByteArray::number(++caseCount);
        return ::mkdir(folder.constData(), mode) == 0 && ::chmod(folder.constData(), mode) == 0
                   ? folder
                   : QByteArray();
    }

    // "file" and its companion "._file" (with an old fork) in `folder`,
    // both root:`group` with `mode`; their paths, or none on failure.
    static QList<QByteArray> writeFileAndCompanion(const QByteArray &folder, mode_t mode,
                                                   gid_t group)
    {
        const QList<QByteArray> paths = {folder + "/file", folder + "/._file"};
        for (const QByteArray &path : paths) {
            const QByteArray bytes =
                path.endsWith("._file") ? fixture::companion({{2, "old fork"}}) : "old";
            if (!testfiles::writeFile(path, bytes, mode) ||
                ::chown(path.constData(), 0, group) != 0 || ::chmod(path.constData(), mode) != 0)
                return {};
        }
        return paths;
    }

    QTemporaryDir dir;
    QByteArray base;
    bool skipped = false;
    int caseCount = 0;
};

// The writer runs as root (it may keep everything) or as a member of the
// file's group who owns nothing there (the owner goes, the group stays,
// and only what that user may read is carried over: no trusted attribute).
TEST_F(FileReplacement, KeepsOwnerOrGroupModeAttributesAndAcl)
{
    int caseNumber = 0;
    for (const bool asMember : {false, true}) {
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(std::string(writer.name) + (asMember ? " by a group member" : " by root"));
            const QByteArray folder = base + "/shared" + QByteArray::number(++caseNumber);
            if (!makeSharedFolder(folder)) {
                if (skipped)
                    TARVELO_NEEDS(false, "this file system keeps no extended attributes or ACLs");
                FAIL() << "cannot make " << folder.constData();
            }
            const auto write = [&] { return writer.write(folder); };
            const int status = asMember ? runAs(kMember, kMembersGroup, {kSharedGroup}, write)
                                        : childprocess::run([&] { return write() ? 0 : 11; });
            ASSERT_EQ(status, 0);
            const QByteArray checked = folder + '/' + writer.written;
            struct stat st {};
            ASSERT_EQ(::lstat(checked.constData(), &st), 0);
            EXPECT_EQ(st.st_uid, asMember ? kMember : 0u);
            EXPECT_EQ(st.st_gid, kSharedGroup);
            EXPECT_EQ(st.st_mode & 07777, 0660u);
            EXPECT_EQ(attribute(checked, "user.note"), "kept");
            EXPECT_EQ(attribute(checked, kAcl), accessAcl());
            EXPECT_EQ(attribute(checked, "trusted.note"), asMember ? "<none>" : "root's");
            // Privileges granted to what the file held never go to new content.
            EXPECT_EQ(attribute(checked, kCapability), "<none>");
        }
    }
}

} // namespace

namespace {

bool setAttribute(const QByteArray &path, const char *name, const QByteArray &value)
{
    return ::lsetxattr(path.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// A file made in a folder with a default ACL takes an access ACL from it;
// the test's own files are made without one.
bool dropAccessAcl(const QByteArray &path)
{
    return ::lremovexattr(path.constData(), kAcl) == 0 || errno == ENODATA;
}

// The temporary a writer makes takes the folder's default ACL; the file it
// replaces had none (a clipping 0640 in a folder whose default lets the
// user daemon read and write). The replacement has none either.
TEST_F(FileReplacement, FolderDefaultAclNeverReachesAReplacement)
{
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const QByteArray folder = caseFolder("defaults", 0755);
        ASSERT_FALSE(folder.isEmpty());
        TARVELO_NEEDS(setAttribute(folder, kDefaultAcl, aclBytes(7, kDaemon, 6, 5, 7, 5)),
                      "this file system keeps no ACLs");
        const QList<QByteArray> paths = writeFileAndCompanion(folder, 0640, 0);
        ASSERT_FALSE(paths.isEmpty());
        for (const QByteArray &path : paths) {
            ASSERT_TRUE(dropAccessAcl(path));
            ASSERT_EQ(::chmod(path.constData(), 0640), 0);
        }
        ASSERT_TRUE(writer.write(folder));
        const QByteArray written = folder + '/' + writer.written;
        EXPECT_EQ(attribute(written, kAcl), "<none>");
        EXPECT_EQ(testfiles::permissions(written), 0640u);
    }
}

// A rewritten companion keeps its own mode and ACL, whatever its data
// file has; a new companion takes its data file's mode, owner, group and
// ACL; a companion the writer may not open for writing is not rewritten.
TEST_F(FileReplacement, CompanionKeepsItsOwnModeAndAclANewOneTakesItsFiles)
{
    struct Side {
        mode_t mode;    // 0: no such file
        QByteArray acl; // empty: none
        uid_t owner = 0;
    };
    struct Case {
        const char *name;
        Side data;
        Side companion;
        bool asMember; // the writer is a member of kSharedGroup, not root
        bool written;
        Side after; // the companion in the end
    };
    const Case cases[] = {
        {"own mode kept beside a wider file", {0644, {}}, {0600, {}}, false, true, {0600, {}}},
        {"own mode kept beside a file whose mask is wider than its group",
         {0660, maskWiderThanGroup()},
         {0640, {}},
         false,
         true,
         {0640, {}}},
        {"own ACL kept beside a file without one",
         {0640, {}},
         {0660, maskWiderThanGroup()},
         false,
         true,
         {0660, maskWiderThanGroup()}},
        {"new companion takes its file's mode, owner, group and ACL",
         {0660, maskWiderThanGroup(), kNamedUser},
         {0, {}},
         false,
         true,
         {0660, maskWiderThanGroup(), kNamedUser}},
        {"new companion takes no set-id bits of its file",
         {06750, {}},
         {0, {}},
         false,
         true,
         {0750, {}}},
        {"not writable for the writer: left alone",
         {0660, {}},
         {0440, {}},
         true,
         false,
         {0440, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray folder = caseFolder("companion", 0770); // the group may write here
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_EQ(::chown(folder.constData(), 0, kSharedGroup), 0);
        const QByteArray oldCompanion = fixture::companion({{2, "old fork"}});
        for (const auto &[path, side] :
             {std::pair{folder + "/file", c.data}, std::pair{folder + "/._file", c.companion}}) {
            if (side.mode == 0)
                continue;
            ASSERT_TRUE(testfiles::writeFile(
                path, path.endsWith("._file") ? oldCompanion : QByteArray("data"), side.mode));
            ASSERT_EQ(::chown(path.constData(), side.owner, kSharedGroup), 0);
            ASSERT_EQ(::chmod(path.constData(), side.mode), 0);
            TARVELO_NEEDS(side.acl.isEmpty() || setAttribute(path, kAcl, side.acl),
                          "this file system keeps no ACLs");
        }
        const auto write = [&] {
            return forks::writeResourceFork(folder + "/file", "a new fork") == forks::Status::Ok;
        };
        const int status = c.asMember ? runAs(kMember, kMembersGroup, {kSharedGroup}, write)
                                      : childprocess::run([&] { return write() ? 0 : 11; });
        EXPECT_EQ(status, c.written ? 0 : 11);
        const QByteArray companion = folder + "/._file";
        struct stat st {};
        ASSERT_EQ(::lstat(companion.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after.mode);
        EXPECT_EQ(st.st_uid, c.after.owner);
        EXPECT_EQ(st.st_gid, kSharedGroup);
        EXPECT_EQ(attribute(companion, kAcl), c.after.acl.isEmpty() ? "<none>" : c.after.acl);
        if (!c.written) {
            EXPECT_EQ(testfiles::readFile(companion), oldCompanion);
        }
    }
}

} // namespace

namespace {

constexpr uid_t kOutsider = 4247; // in no group of the files
constexpr gid_t kOutsidersGroup = 4248;

// A writer outside the file's group, let in by the file's ACL, cannot keep
// the group: the replacement's group (the writer's own) gets no more than
// everyone else had, and the ACL, written for the old group, stays behind.
TEST_F(FileReplacement, WriterWhoCannotKeepTheGroupNarrowsItToTheOthers)
{
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const QByteArray folder = caseFolder("outside", 0777);
        ASSERT_FALSE(folder.isEmpty());
        const QByteArray acl = aclBytes(6, kOutsider, 6, 6, 6, 4); // mode 0664
        const QList<QByteArray> paths = writeFileAndCompanion(folder, 0664, kSharedGroup);
        ASSERT_FALSE(paths.isEmpty());
        for (const QByteArray &path : paths) {
            TARVELO_NEEDS(setAttribute(path, kAcl, acl), "this file system keeps no ACLs");
        }
        const int status =
            runAs(kOutsider, kOutsidersGroup, {}, [&] { return writer.write(folder); });
        ASSERT_EQ(status, 0);
        const QByteArray written = folder + '/' + writer.written;
        struct stat st {};
        ASSERT_EQ(::lstat(written.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOutsider);
        EXPECT_EQ(st.st_gid, kOutsidersGroup);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(attribute(written, kAcl), "<none>");
    }
}

} // namespace

namespace {

// The bits past its owner's that a writer's temporary had when it was
// made, and how many were seen: the first call a writer makes on a new
// temporary removes the access ACL a folder's default may have given it.
std::atomic<unsigned> gMadeWiderThanOwner{0};
std::atomic<int> gTemporariesSeen{0};

} // namespace

extern "C" int fremovexattr(int fd, const char *name)
{
    using Real = int (*)(int, const char *);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fremovexattr"));
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), target, sizeof target);
    struct stat st {};
    if (n > 0 && QByteArray(target, n).contains("/.tarvelo-") && ::fstat(fd, &st) == 0) {
        gMadeWiderThanOwner |= st.st_mode & 077;
        ++gTemporariesSeen;
    }
    return real(fd, name);
}

namespace {

// A temporary is made with its owner's bits only, and takes the file's
// mode once its owner, group and attributes are set: before that, nobody
// else may open it.
TEST_F(FileReplacement, TemporaryIsMadeWithItsOwnersBitsOnly)
{
    const mode_t umaskBefore = ::umask(022);
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const QByteArray folder = caseFolder("made", 0755);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_FALSE(writeFileAndCompanion(folder, 0666, 0).isEmpty());
        gMadeWiderThanOwner = 0;
        gTemporariesSeen = 0;
        EXPECT_TRUE(writer.write(folder));
        EXPECT_EQ(gTemporariesSeen.load(), 1);
        EXPECT_EQ(gMadeWiderThanOwner.load(), 0u);
        EXPECT_EQ(testfiles::permissions(folder + '/' + writer.written), 0666u);
    }
    ::umask(umaskBefore);
}

} // namespace
