// The one decision of absence, and the checks that tell which file or
// folder a look found.
#include "forks/Lookup.h"
#include "forks/FileIdentity.h"
#include "forks/FolderRef.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using forks::Lookup;

// Only nothing under the name is absence; every other failure is one.
TEST(Lookup, OnlyNothingUnderTheNameIsAbsent)
{
    const struct {
        int err;
        Lookup lookup;
    } cases[] = {
        {0, Lookup::Present},           {ENOENT, Lookup::Absent}, {ENOTDIR, Lookup::Absent},
        {EACCES, Lookup::Failed},       {EPERM, Lookup::Failed},  {EIO, Lookup::Failed},
        {EMFILE, Lookup::Failed},       {ENOMEM, Lookup::Failed}, {ELOOP, Lookup::Failed},
        {ENAMETOOLONG, Lookup::Failed}, {ESTALE, Lookup::Failed}, {EOVERFLOW, Lookup::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(forks::lookupOf(c.err), c.lookup);
        EXPECT_EQ(forks::isAbsence(c.err), c.lookup == Lookup::Absent);
    }
}

// A companion name longer than any name may be holds no companion; a path
// too long as a whole, or a name that fits, tells nothing.
TEST(Lookup, ACompanionNameTooLongToExistIsAbsent)
{
    const QByteArray fits(NAME_MAX, 'n');
    const QByteArray tooLong(NAME_MAX + 1, 'n');
    EXPECT_EQ(forks::companionLookupOf(ENAMETOOLONG, "/dir/" + tooLong), Lookup::Absent);
    EXPECT_EQ(forks::companionLookupOf(ENAMETOOLONG, tooLong), Lookup::Absent);
    EXPECT_EQ(forks::companionLookupOf(ENAMETOOLONG, "/dir/" + fits), Lookup::Failed);
    EXPECT_EQ(forks::companionLookupOf(ENAMETOOLONG, "/" + tooLong + "/._x"), Lookup::Failed);
    EXPECT_EQ(forks::companionLookupOf(ENOENT, "/dir/._x"), Lookup::Absent);
    EXPECT_EQ(forks::companionLookupOf(EACCES, "/dir/" + tooLong), Lookup::Failed);
}

TEST(Lookup, LookAtClassifiesWhatItFinds)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray file = root + "/file";
    QFile made(QFile::decodeName(file));
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    struct stat st {};
    EXPECT_EQ(forks::lookAt(file, st), Lookup::Present);
    EXPECT_EQ(forks::lookAt(root + "/none", st), Lookup::Absent);
    // A file where a folder on the way should be: the folder vanished.
    EXPECT_EQ(forks::lookAt(file + "/inside", st), Lookup::Absent);
    EXPECT_EQ(forks::lookAt(root + '/' + QByteArray(NAME_MAX + 1, 'n'), st), Lookup::Failed);
    // A symbolic link is what is under its name, wherever it leads.
    for (const QByteArray target : {"file", "none"}) {
        SCOPED_TRACE(target.constData());
        const QByteArray link = root + "/link to " + target;
        ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
        EXPECT_EQ(forks::lookAt(link, st), Lookup::Present);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// A file is the same while both its device and its inode are.
TEST(FileIdentity, SameFileNeedsTheDeviceAndTheInode)
{
    struct stat a {};
    a.st_dev = 1;
    a.st_ino = 10;
    struct stat b = a;
    EXPECT_TRUE(forks::sameFile(a, b));
    b.st_dev = 2;
    EXPECT_FALSE(forks::sameFile(a, b));
    b = a;
    b.st_ino = 11;
    EXPECT_FALSE(forks::sameFile(a, b));
}

// A subfolder opened through its parent is the one listed there, or none:
// another folder at its name meanwhile is told (kOtherFolder), and so is a
// file (ENOTDIR).
TEST(FolderRef, OpenChildTakesOnlyTheFolderListed)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir((root + "/sub").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/other").constData(), 0755), 0);
    struct stat listed {
    }, other{};
    ASSERT_EQ(::lstat((root + "/sub").constData(), &listed), 0);
    ASSERT_EQ(::lstat((root + "/other").constData(), &other), 0);
    const forks::FolderRefPtr parent = forks::FolderRef::open(root);
    ASSERT_TRUE(parent);

    const forks::FolderRefPtr sub = forks::FolderRef::openChild(*parent, "sub", &listed);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->placeError(), 0);

    errno = 0;
    EXPECT_FALSE(forks::FolderRef::openChild(*parent, "other", &listed));
    EXPECT_EQ(errno, forks::FolderRef::kOtherFolder);

    // Swapped: the folder held is no longer at its name.
    ASSERT_EQ(::rename((root + "/sub").constData(), (root + "/moved").constData()), 0);
    ASSERT_EQ(::rename((root + "/other").constData(), (root + "/sub").constData()), 0);
    EXPECT_EQ(sub->placeError(), forks::FolderRef::kOtherFolder);
    errno = 0;
    EXPECT_FALSE(forks::FolderRef::openChild(*parent, "sub", &listed));
    EXPECT_EQ(errno, forks::FolderRef::kOtherFolder);

    // A file where a folder above it was: moved, not a failed look.
    ASSERT_EQ(::rename((root + "/sub").constData(), (root + "/gone").constData()), 0);
    QFile file(QFile::decodeName(root + "/sub"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const forks::FolderRefPtr deep = forks::FolderRef::open(root + "/gone");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->placeError(), 0);
    ASSERT_EQ(::rename((root + "/gone").constData(), (root + "/x").constData()), 0);
    EXPECT_EQ(deep->placeError(), forks::FolderRef::kOtherFolder);
    errno = 0;
    EXPECT_FALSE(forks::FolderRef::openChild(*parent, "sub", nullptr));
    EXPECT_EQ(errno, ENOTDIR);
}

// A folder whose path leads through a file now (ENOTDIR) has moved: it is
// "folder changed", not a look that failed.
TEST(FolderRef, AFileWhereAFolderOnTheWayWasIsAMovedFolder)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir((root + "/a").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/a/b").constData(), 0755), 0);
    const forks::FolderRefPtr b = forks::FolderRef::open(root + "/a/b");
    ASSERT_TRUE(b);
    ASSERT_EQ(::rename((root + "/a").constData(), (root + "/elsewhere").constData()), 0);
    QFile file(QFile::decodeName(root + "/a"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(b->placeError(), forks::FolderRef::kOtherFolder);
}

} // namespace
