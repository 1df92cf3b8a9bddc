// Folder listings and the fork store's write temporaries.
#include "framework/FolderItem.h"

#include "support/AppleDoubleFixture.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using testfiles::exists;
using testfiles::writeFile;

// Temporary files of companion writes and of data file replacements are
// never listed as the user's files, and a listing removes none of them (a
// run with changes off changes nothing). Clearing leftovers removes every
// one that no writer holds, old or new, from a folder or beside a file.
TEST(FolderItemListing, WriteTemporariesAreHiddenAndOnlyClearedOnRequest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray old = root + "/.tarvelo-fork-Ab12Cd";
    const QByteArray fresh = root + "/.tarvelo-fork-xY9z0Q";
    const QByteArray oldReplacement = root + "/.tarvelo-write-Qr5sT6";
    const QByteArray freshReplacement = root + "/.tarvelo-write-uV7wX8";
    for (const bool fromFolder : {true, false}) {
        SCOPED_TRACE(fromFolder ? "folder" : "file");
        ASSERT_TRUE(writeFile(root + "/file", "data"));
        ASSERT_TRUE(writeFile(root + "/.tarvelo-fork-notours", "a user's file"));
        ASSERT_TRUE(writeFile(old, fixture::companion({{2, "fork"}})));
        ASSERT_TRUE(writeFile(fresh, ""));
        ASSERT_TRUE(writeFile(oldReplacement, "bplist00 half written"));
        ASSERT_TRUE(writeFile(freshReplacement, "bplist00 being written"));
        const struct timespec longAgo[2] = {{::time(nullptr) - 3600, 0},
                                            {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, old.constData(), longAgo, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, oldReplacement.constData(), longAgo, 0), 0);

        const FolderItem folder(root);
        ASSERT_EQ(folder.Count(), 2);
        EXPECT_EQ(folder.TrueItem(1)->Name(), ".tarvelo-fork-notours");
        EXPECT_EQ(folder.TrueItem(2)->Name(), "file");
        for (const QByteArray &temp : {old, fresh, oldReplacement, freshReplacement})
            EXPECT_TRUE(exists(temp)) << temp.constData();

        std::vector<QByteArray> removed =
            fromFolder ? folder.RemoveLeftoverTemporaries()
                       : FolderItem(root + "/file").RemoveLeftoverTemporaries();
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(removed, (std::vector<QByteArray>{old, fresh, oldReplacement, freshReplacement}));
        for (const QByteArray &temp : {old, fresh, oldReplacement, freshReplacement})
            EXPECT_FALSE(exists(temp)) << temp.constData();
        EXPECT_TRUE(exists(root + "/.tarvelo-fork-notours"));
    }
}

// Writers make only files: a folder or a link named like a temporary is the
// user's, listed with everything below it, and no clearing removes it.
TEST(FolderItemListing, FoldersAndLinksNamedLikeTemporariesAreListed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray folderName = root + "/.tarvelo-write-Ab12Cd";
    const QByteArray linkName = root + "/.tarvelo-fork-xY9z0Q";
    ASSERT_EQ(::mkdir(folderName.constData(), 0755), 0);
    ASSERT_TRUE(writeFile(folderName + "/Read Me", "text"));
    ASSERT_EQ(::symlink("elsewhere", linkName.constData()), 0);

    const FolderItem folder(root);
    ASSERT_EQ(folder.Count(), 2);
    EXPECT_EQ(folder.TrueItem(1)->Name(), ".tarvelo-fork-xY9z0Q");
    EXPECT_EQ(folder.TrueItem(2)->Name(), ".tarvelo-write-Ab12Cd");
    EXPECT_EQ(folder.TrueItem(2)->Count(), 1);
    EXPECT_TRUE(folder.RemoveLeftoverTemporaries().empty());
    EXPECT_TRUE(exists(folderName + "/Read Me"));
    struct stat st {};
    EXPECT_EQ(::lstat(linkName.constData(), &st), 0);
}
