// Folder listings and the fork store's write temporaries.
#include "framework/FolderItem.h"

#include "support/AppleDoubleFixture.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using testfiles::exists;
using testfiles::writeFile;

// Temporary files of companion writes and of data file replacements are
// never listed as the user's files; one that a killed writer left long ago
// goes at the listing, a fresh one (a writer may be busy with it) stays.
TEST(FolderItemListing, WriteTemporariesAreHiddenAndStaleOnesRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray stale = root + "/.tarvelo-fork-Ab12Cd";
    const QByteArray fresh = root + "/.tarvelo-fork-xY9z0Q";
    const QByteArray staleReplacement = root + "/.tarvelo-write-Qr5sT6";
    const QByteArray freshReplacement = root + "/.tarvelo-write-uV7wX8";
    ASSERT_TRUE(writeFile(root + "/file", "data"));
    ASSERT_TRUE(writeFile(root + "/.tarvelo-fork-notours", "a user's file"));
    ASSERT_TRUE(writeFile(stale, fixture::companion({{2, "fork"}})));
    ASSERT_TRUE(writeFile(fresh, ""));
    ASSERT_TRUE(writeFile(staleReplacement, "bplist00 half written"));
    ASSERT_TRUE(writeFile(freshReplacement, "bplist00 being written"));
    const struct timespec longAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.constData(), longAgo, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, staleReplacement.constData(), longAgo, 0), 0);

    const FolderItem folder(root);
    ASSERT_EQ(folder.Count(), 2);
    EXPECT_EQ(folder.TrueItem(1)->Name(), ".tarvelo-fork-notours");
    EXPECT_EQ(folder.TrueItem(2)->Name(), "file");
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(fresh));
    EXPECT_FALSE(exists(staleReplacement));
    EXPECT_TRUE(exists(freshReplacement));
}
