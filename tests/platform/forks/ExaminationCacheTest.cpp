// The per-thread memory of one examined file: what it remembers, and every
// change that makes it read the disk again.
#include "forks/ExaminationCache.h"
#include "support/AppleDoubleFixture.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace forks;
using testfiles::writeFile;

namespace {

class ExaminationCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        mFile = QFile::encodeName(mDir.path()) + "/document";
        ASSERT_TRUE(writeFile(mFile, "data"));
    }
    // A companion written behind the store's back (as another program would).
    bool writeCompanionDirectly(const char *type) const
    {
        return writeFile(
            companionPath(mFile),
            fixture::companion({{kEntryFinderInfo, fixture::finderInfo(type, "ttxt")}}));
    }
    static QByteArray typeOf(const QByteArray &path)
    {
        QByteArray info;
        return readFinderInfo(path, info) == Status::Ok ? info.left(4) : QByteArray();
    }
    static int64_t sizeOf(const QByteArray &path)
    {
        struct stat st {};
        return cachedLstat(path, st) ? int64_t(st.st_size) : -1;
    }

    QTemporaryDir mDir;
    QByteArray mFile;
};

} // namespace

TEST_F(ExaminationCache, NothingIsRememberedOutsideAScope)
{
    EXPECT_EQ(typeOf(mFile), QByteArray());
    ASSERT_TRUE(writeCompanionDirectly("TEXT"));
    EXPECT_EQ(typeOf(mFile), "TEXT");
    ASSERT_TRUE(writeFile(mFile, "longer data"));
    EXPECT_EQ(sizeOf(mFile), 11);
}

TEST_F(ExaminationCache, ScopeRemembersItsOwnPathOnly)
{
    const QByteArray other = QFile::encodeName(mDir.path()) + "/other";
    ASSERT_TRUE(writeFile(other, "x"));
    const ExaminationScope scope(mFile);
    EXPECT_EQ(typeOf(mFile), QByteArray());
    EXPECT_EQ(sizeOf(mFile), 4);
    ASSERT_TRUE(writeCompanionDirectly("TEXT"));
    ASSERT_TRUE(writeFile(mFile, "longer data"));
    ASSERT_TRUE(writeFile(other, "xyz"));
    // Within one examination the first answers stand; other paths are asked.
    EXPECT_EQ(typeOf(mFile), QByteArray());
    EXPECT_EQ(sizeOf(mFile), 4);
    EXPECT_EQ(sizeOf(other), 3);
}

TEST_F(ExaminationCache, ChangesMadeByThisProcessAreSeen)
{
    const ExaminationScope scope(mFile);
    EXPECT_EQ(typeOf(mFile), QByteArray());
    // Through the store: the change count moves by itself.
    ASSERT_EQ(writeFinderInfo(mFile, fixture::finderInfo("PDF ", "CARO")), Status::Ok);
    EXPECT_EQ(typeOf(mFile), "PDF ");
    ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
    EXPECT_EQ(resourceForkLength(mFile), 4);
    // Any other change (a command run, a data fork written) is noted.
    EXPECT_EQ(sizeOf(mFile), 4);
    ASSERT_TRUE(writeFile(mFile, "longer data"));
    ASSERT_TRUE(writeCompanionDirectly("TEXT"));
    noteFileChange();
    EXPECT_EQ(sizeOf(mFile), 11);
    EXPECT_EQ(typeOf(mFile), "TEXT");
}

TEST_F(ExaminationCache, ListingHintSaysAbsentOnlyUntilAChange)
{
    ASSERT_TRUE(writeCompanionDirectly("TEXT"));
    {
        // The listing (as of now) showed no companion: the disk is not asked.
        const ExaminationScope scope(mFile, changeCount());
        EXPECT_EQ(typeOf(mFile), QByteArray());
        noteFileChange();
        EXPECT_EQ(typeOf(mFile), "TEXT");
    }
    // A hint from before a change is never used.
    const uint64_t listedAt = changeCount();
    noteFileChange();
    const ExaminationScope scope(mFile, listedAt);
    EXPECT_EQ(typeOf(mFile), "TEXT");
}

TEST_F(ExaminationCache, RemembersFailuresWithTheirText)
{
    ASSERT_TRUE(writeFile(companionPath(mFile), "not an AppleDouble file"));
    const ExaminationScope scope(mFile);
    for (int round = 0; round < 2; ++round) {
        appledouble::Companion companion;
        QString error;
        EXPECT_EQ(readCompanion(mFile, companion, &error), Status::Malformed);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(resourceForkLength(mFile), -1);
    }
    const QByteArray missing = QFile::encodeName(mDir.path()) + "/missing";
    const ExaminationScope inner(missing);
    struct stat st {};
    for (int round = 0; round < 2; ++round) {
        errno = 0;
        EXPECT_FALSE(cachedLstat(missing, st));
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST_F(ExaminationCache, ScopesNestAndBelongToTheirThread)
{
    const QByteArray other = QFile::encodeName(mDir.path()) + "/other";
    ASSERT_TRUE(writeFile(other, "x"));
    const ExaminationScope outer(mFile);
    EXPECT_EQ(sizeOf(mFile), 4);
    {
        const ExaminationScope inner(other);
        ASSERT_TRUE(writeFile(mFile, "longer data"));
        EXPECT_EQ(sizeOf(mFile), 11); // the inner scope is about another path
    }
    EXPECT_EQ(sizeOf(mFile), 4); // the outer scope's own answer stands
    int64_t seenElsewhere = 0;
    std::thread([&] { seenElsewhere = sizeOf(mFile); }).join();
    EXPECT_EQ(seenElsewhere, 11);
}
