/*
 * Tests reading and writing of bookmark data in a temporary folder, using the fork store to look
 * at each file's Finder info. Reading yields the bytes only for a regular file whose content
 * qualifies. Writing replaces the content, ORs a flag into the Finder info while keeping the rest
 * and the file mode, and refuses symlinks and companions it cannot read.
 */
#include "bookmarks/Bookmarks.h"
#include "forks/ForkStore.h"
#include "framework/FolderItem.h"
#include "support/AppleDoubleFixture.h"
#include "support/FileFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A 12-byte marker plus 40 filler bytes, 52 in all; the plain-text file in the first test reads as
// empty, so the reader checks content as well as file type.
const QByteArray kBookmark = QByteArray("book\0\0\0\0mark", 12) + QByteArray(40, '\x07');

class BookmarksTest : public ::testing::Test {
protected:
    // Native path of name inside this test's temporary folder, which QTemporaryDir removes when
    // the fixture is destroyed.
    QByteArray path(const char *name) const { return QFile::encodeName(dir.path()) + '/' + name; }
    QTemporaryDir dir;
};

TEST_F(BookmarksTest, ReadsOnlyBookmarkDataOfRegularFiles)
{
    ASSERT_TRUE(testfiles::writeFile(path("alias"), kBookmark));
    ASSERT_TRUE(testfiles::writeFile(path("plain"), "not a bookmark"));
    // link points at the valid alias, so its empty read shows that symlinks are not followed.
    ASSERT_EQ(::symlink(path("alias").constData(), path("link").constData()), 0);
    EXPECT_EQ(bookmarks::ReadBookmarkDataFromFile(path("alias")), kBookmark);
    EXPECT_TRUE(bookmarks::ReadBookmarkDataFromFile(path("plain")).isEmpty());
    EXPECT_TRUE(bookmarks::ReadBookmarkDataFromFile(path("link")).isEmpty());
    EXPECT_TRUE(bookmarks::ReadBookmarkDataFromFile(path("missing")).isEmpty());
}

TEST_F(BookmarksTest, WriteSetsAliasFlagAndKeepsOtherFinderInfo)
{
    // bare has no Finder info yet; typed gets type fdrp, creator MACS and flags 0x0100 before the
    // write.
    ASSERT_TRUE(testfiles::writeFile(path("bare"), kBookmark, 0640));
    ASSERT_TRUE(testfiles::writeFile(path("typed"), "old"));
    ASSERT_EQ(forks::writeFinderInfo(path("typed"), fixture::finderInfo("fdrp", "MACS", 0x0100)),
              forks::Status::Ok);

    EXPECT_TRUE(bookmarks::WriteBookmarkDataToFile(kBookmark, path("bare"), 0));
    EXPECT_TRUE(bookmarks::WriteBookmarkDataToFile(kBookmark, path("typed"), 0));

    QByteArray info;
    ASSERT_EQ(forks::readFinderInfo(path("bare"), info), forks::Status::Ok);
    // With no prior Finder info, type and creator end up zero and flags 0x8000; the 0640 mode
    // survives the write.
    EXPECT_EQ(info, fixture::finderInfo("\0\0\0\0", "\0\0\0\0", 0x8000));
    EXPECT_EQ(testfiles::permissions(path("bare")), 0640u);
    ASSERT_EQ(forks::readFinderInfo(path("typed"), info), forks::Status::Ok);
    // The existing flag 0x0100 is kept and 0x8000 is ORed in, giving 0x8100, with type and creator
    // unchanged.
    EXPECT_EQ(info, fixture::finderInfo("fdrp", "MACS", 0x8100));
    EXPECT_EQ(testfiles::readFile(path("typed")), kBookmark);
}

TEST_F(BookmarksTest, WriteRefusesSymlinksAndUnreadableCompanions)
{
    ASSERT_TRUE(testfiles::writeFile(path("target"), kBookmark));
    ASSERT_EQ(::symlink(path("target").constData(), path("link").constData()), 0);
    EXPECT_FALSE(bookmarks::WriteBookmarkDataToFile(kBookmark, path("link"), 0));
    // Refusing the link also means no companion appeared beside its target.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(path("target"))));

    ASSERT_TRUE(testfiles::writeFile(path("odd"), kBookmark));
    // A companion the fork code cannot parse: the write must fail rather than overwrite it, and
    // its bytes must stay the same.
    ASSERT_TRUE(testfiles::writeFile(forks::companionPath(path("odd")),
                                     QByteArray("\0\x05\x16\x07garbage", 11)));
    EXPECT_FALSE(bookmarks::WriteBookmarkDataToFile(kBookmark, path("odd"), 0));
    EXPECT_EQ(testfiles::readFile(forks::companionPath(path("odd"))),
              QByteArray("\0\x05\x16\x07garbage", 11));
}

// A rewrite that changes the bytes replaces the file through the file
// streams' temporary: a kill half-way leaves the file as it was, and the
// temporary left behind is no entry of the folder's listing.
TEST_F(BookmarksTest, RewriteKilledHalfWayLeavesTheFileAndNoListedTemporary)
{
    const QByteArray old = QByteArray("book\0\0\0\0mark", 12) + QByteArray(40, '\x01');
    ASSERT_TRUE(testfiles::writeFile(path("alias"), old, 0640));
    // The write is cut off at the kReplacementWritten point, so the old content must still be in
    // place afterwards.
    EXPECT_TRUE(filefaults::killAtReplacePoint(cfstream::kReplacementWritten, [&] {
        bookmarks::WriteBookmarkDataToFile(kBookmark, path("alias"), 0);
    }));
    EXPECT_EQ(testfiles::readFile(path("alias")), old);
    // Exactly one leftover temporary is in the folder, yet the listing below counts only alias.
    EXPECT_EQ(filefaults::replacementTemps(QFile::encodeName(dir.path())).size(), 1);
    const auto folder = FolderItem::fromNativePath(QFile::encodeName(dir.path()));
    ASSERT_EQ(folder->Count(), 1);
    EXPECT_EQ(folder->TrueItem(1)->Name(), "alias");

    // A later write still succeeds beside the leftover temporary and keeps the 0640 mode.
    EXPECT_TRUE(bookmarks::WriteBookmarkDataToFile(kBookmark, path("alias"), 0));
    EXPECT_EQ(testfiles::readFile(path("alias")), kBookmark);
    EXPECT_EQ(testfiles::permissions(path("alias")), 0640u);
}

} // namespace
