// A file replaced through a temporary file keeps what the file had: its
// owner where the writer may keep it, otherwise at least its group (so the
// group's other members keep their access), its mode, its extended
// attributes and its access ACL. The same holds for companion rewrites and
// for the staged copy of a companion, which share the temporary files.
#include "corefoundation/StreamEngine.h"
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr gid_t kSharedGroup = 4244; // the group that shares the folder
constexpr uid_t kMember = 4243;      // a member of it, and no owner of anything
constexpr gid_t kMembersGroup = 4246;
constexpr uid_t kNamedUser = 4245; // named in the files' ACL
constexpr char kAcl[] = "system.posix_acl_access";

// An access ACL in the kernel's xattr form: owner rw, kNamedUser rw, group
// rw, mask rw, others nothing (mode 0660).
QByteArray accessAcl()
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
    put32(2);                     // version
    entry(0x01, 6, uint32_t(-1)); // owner
    entry(0x02, 6, kNamedUser);   // named user
    entry(0x04, 6, uint32_t(-1)); // owning group
    entry(0x10, 6, uint32_t(-1)); // mask
    entry(0x20, 0, uint32_t(-1)); // others
    return acl;
}

QByteArray attribute(const QByteArray &path, const char *name)
{
    QByteArray value(4096, '\0');
    const ssize_t n = ::lgetxattr(path.constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray("<none>") : value.left(n);
}

struct Writer {
    const char *name;
    // Replaces (or, for the staged copy, copies) a file of `folder`.
    std::function<bool(const QByteArray &folder)> write;
    const char *written; // the file whose ownership and attributes count
};

bool replaceThroughStream(const QByteArray &path)
{
    const std::unique_ptr<cfstream::Engine> engine = cfstream::fileWriter(path);
    static const uint8_t kBytes[] = "new contents";
    return engine->open() == 0 && engine->write(kBytes, sizeof kBytes) == sizeof kBytes &&
           engine->close() == 0;
}

const Writer kWriters[] = {
    {"file stream", [](const QByteArray &folder) { return replaceThroughStream(folder + "/file"); },
     "file"},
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
        if (::geteuid() != 0)
            GTEST_SKIP() << "acting as another user needs root";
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
            if (::lsetxattr(path.constData(), "user.note", "kept", 4, 0) != 0 ||
                ::lsetxattr(path.constData(), "trusted.note", "root's", 6, 0) != 0 ||
                ::lsetxattr(path.constData(), kAcl, acl.constData(), size_t(acl.size()), 0) != 0) {
                skipped = true;
                return false;
            }
        }
        return true;
    }

    QTemporaryDir dir;
    QByteArray base;
    bool skipped = false;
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
                    GTEST_SKIP() << "this file system keeps no extended attributes or ACLs";
                FAIL() << "cannot make " << folder.constData();
            }
            const int status = childprocess::run([&] {
                if (asMember) {
                    const gid_t groups[] = {kSharedGroup};
                    if (::setgroups(1, groups) != 0 ||
                        ::setresgid(kMembersGroup, kMembersGroup, kMembersGroup) != 0 ||
                        ::setresuid(kMember, kMember, kMember) != 0)
                        return 10;
                }
                return writer.write(folder) ? 0 : 11;
            });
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
        }
    }
}

} // namespace
