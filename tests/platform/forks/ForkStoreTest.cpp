#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace forks;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

class ForkStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        mFile = dir() + "/document";
        ASSERT_TRUE(writeFile(mFile, "data fork"));
    }
    QByteArray dir() const { return QFile::encodeName(mDir.path()); }

    QTemporaryDir mDir;
    QByteArray mFile;
};

} // namespace

TEST(ForkStorePaths, CompanionPath)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"/dir/name", "/dir/._name"},
        {"name", "._name"},
        {"/name", "/._name"},
        {"/dir/folder/", "/dir/._folder"},
        {"/dir/caf\xe9", "/dir/._caf\xe9"},
    };
    for (const auto &[path, companion] : cases)
        EXPECT_EQ(companionPath(path), companion) << path.constData();
}

TEST_F(ForkStore, NoCompanionMeansAbsent)
{
    QByteArray bytes;
    EXPECT_EQ(readFinderInfo(mFile, bytes), Status::Absent);
    EXPECT_EQ(readResourceFork(mFile, bytes), Status::Absent);
    EXPECT_FALSE(hasFinderInfo(mFile));
    EXPECT_EQ(resourceForkLength(mFile), 0);
    EXPECT_EQ(removeResourceFork(mFile), Status::Absent);
}

TEST_F(ForkStore, FinderInfoAndForkRoundTrip)
{
    const QByteArray info = fixture::finderInfo("ilht", "MACS", kIsInvisible);
    const QByteArray fork = QByteArray(300, '\x7f') + "resource data";
    ASSERT_EQ(writeFinderInfo(mFile, info), Status::Ok);
    ASSERT_EQ(writeResourceFork(mFile, fork), Status::Ok);

    QByteArray readInfo, readFork;
    EXPECT_EQ(readFinderInfo(mFile, readInfo), Status::Ok);
    EXPECT_EQ(readInfo, info);
    EXPECT_EQ(readResourceFork(mFile, readFork), Status::Ok);
    EXPECT_EQ(readFork, fork);
    EXPECT_TRUE(hasFinderInfo(mFile));
    EXPECT_EQ(resourceForkLength(mFile), fork.size());
    EXPECT_EQ(finderInfoType(readInfo), 0x696c6874u);
    EXPECT_EQ(finderInfoCreator(readInfo), 0x4d414353u);
    EXPECT_EQ(finderInfoFlags(readInfo), kIsInvisible);
    EXPECT_EQ(readFile(mFile), "data fork"); // the data fork is never touched

    // The companion is exactly what a fresh layout describes.
    EXPECT_EQ(readFile(companionPath(mFile)), fixture::companion({{9, info}, {2, fork}}));
}

TEST_F(ForkStore, ZeroFinderInfoIsNotFinderInfo)
{
    ASSERT_EQ(writeFinderInfo(mFile, QByteArray(32, '\0')), Status::Ok);
    QByteArray info;
    EXPECT_EQ(readFinderInfo(mFile, info), Status::Ok);
    EXPECT_FALSE(hasFinderInfo(mFile));
    EXPECT_EQ(writeFinderInfo(mFile, QByteArray(31, 'x')), Status::IoError);
}

TEST_F(ForkStore, BlankForkCountsAsNoFork)
{
    ASSERT_TRUE(writeFile(companionPath(mFile), fixture::companion({{9, QByteArray(32, '\0')},
                                                                    {2, fixture::blankFork()}})));
    QByteArray fork;
    EXPECT_EQ(readResourceFork(mFile, fork), Status::Absent);
    EXPECT_EQ(resourceForkLength(mFile), 0);
}

// A companion macOS wrote (Finder info with an ATTR block, blank fork)
// changes only in the entry that is written.
TEST_F(ForkStore, MacStyleCompanionKeepsEveryByteItDoesNotOwn)
{
    const QByteArray original = fixture::macStyleCompanion(fixture::finderInfo("TEXT", "ttxt"));
    ASSERT_TRUE(writeFile(companionPath(mFile), original));

    const QByteArray info = fixture::finderInfo("clpt", "MACS", kIsAlias);
    ASSERT_EQ(writeFinderInfo(mFile, info), Status::Ok);
    QByteArray expected = original;
    expected.replace(50, 32, info);
    EXPECT_EQ(readFile(companionPath(mFile)), expected);

    ASSERT_EQ(writeResourceFork(mFile, "new fork"), Status::Ok);
    const QByteArray rewritten = readFile(companionPath(mFile));
    const qsizetype forkOffset = original.size() - 286;
    EXPECT_EQ(rewritten.mid(50, forkOffset - 50), expected.mid(50, forkOffset - 50));
    EXPECT_EQ(rewritten.mid(forkOffset), "new fork");
    EXPECT_EQ(rewritten.left(46), expected.left(46)); // only the fork's length changed

    // Removing the fork keeps the Finder info and its attributes.
    ASSERT_EQ(removeResourceFork(mFile), Status::Ok);
    QByteArray readInfo;
    EXPECT_EQ(readFinderInfo(mFile, readInfo), Status::Ok);
    EXPECT_EQ(readInfo, info);
    EXPECT_TRUE(readFile(companionPath(mFile)).contains("com.apple.quarantine"));
}

TEST_F(ForkStore, RemovingTheOnlyForkRemovesTheCompanion)
{
    ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
    ASSERT_TRUE(testfiles::exists(companionPath(mFile)));
    EXPECT_EQ(removeResourceFork(mFile), Status::Ok);
    EXPECT_FALSE(testfiles::exists(companionPath(mFile)));
}

TEST_F(ForkStore, MalformedCompanionIsReportedAndNeverOverwritten)
{
    const QByteArray broken = fixture::companion({{9, QByteArray(32, 'i')}}).left(60);
    ASSERT_TRUE(writeFile(companionPath(mFile), broken));
    QByteArray bytes;
    QString error;
    appledouble::Companion companion;
    EXPECT_EQ(readCompanion(mFile, companion, &error), Status::Malformed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFinderInfo(mFile, bytes), Status::Malformed);
    EXPECT_EQ(resourceForkLength(mFile), -1);
    EXPECT_FALSE(hasFinderInfo(mFile));
    EXPECT_EQ(writeFinderInfo(mFile, QByteArray(32, 'x')), Status::Malformed);
    EXPECT_EQ(writeResourceFork(mFile, "x"), Status::Malformed);
    EXPECT_EQ(readFile(companionPath(mFile)), broken);
}

TEST_F(ForkStore, CompanionThatIsNotAFileIsNotFollowed)
{
    const QByteArray elsewhere = dir() + "/elsewhere";
    const QByteArray content = fixture::companion({{9, QByteArray(32, 'i')}});
    ASSERT_TRUE(writeFile(elsewhere, content));
    ASSERT_EQ(::symlink(elsewhere.constData(), companionPath(mFile).constData()), 0);
    QByteArray info;
    EXPECT_EQ(readFinderInfo(mFile, info), Status::IoError);

    const QByteArray other = dir() + "/other";
    ASSERT_TRUE(writeFile(other, ""));
    ASSERT_EQ(::mkfifo(companionPath(other).constData(), 0600), 0);
    EXPECT_EQ(readFinderInfo(other, info), Status::Malformed);
}

TEST_F(ForkStore, CompanionTakesTheDataFilesPermissions)
{
    ASSERT_EQ(::chmod(mFile.constData(), 0640), 0);
    ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
    EXPECT_EQ(testfiles::permissions(companionPath(mFile)), mode_t(0640));
    ASSERT_EQ(::chmod(mFile.constData(), 0600), 0);
    ASSERT_EQ(writeFinderInfo(mFile, QByteArray(32, 'x')), Status::Ok);
    EXPECT_EQ(testfiles::permissions(companionPath(mFile)), mode_t(0600));
}

TEST_F(ForkStore, WritesNeedADataFileAndLeaveNoTemporaryFiles)
{
    EXPECT_EQ(writeResourceFork(dir() + "/missing", "fork"), Status::IoError);
    EXPECT_FALSE(testfiles::exists(dir() + "/._missing"));
    ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
    EXPECT_EQ(QDir(mDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"._document", "document"}));
}

TEST_F(ForkStore, NonUtf8NamesWork)
{
    const QByteArray file = dir() + "/caf\xe9 \xff";
    ASSERT_TRUE(writeFile(file, ""));
    ASSERT_EQ(writeResourceFork(file, "fork"), Status::Ok);
    EXPECT_TRUE(testfiles::exists(dir() + "/._caf\xe9 \xff"));
    QByteArray fork;
    EXPECT_EQ(readResourceFork(file, fork), Status::Ok);
    EXPECT_EQ(fork, "fork");
}

// Two threads rewriting different entries of one companion: neither
// change is lost.
TEST_F(ForkStore, ConcurrentWritersKeepEachOthersEntries)
{
    constexpr int kRounds = 200;
    std::thread infoWriter([this] {
        for (int i = 0; i < kRounds; ++i)
            writeFinderInfo(mFile, QByteArray(32, char('a' + i % 26)));
    });
    std::thread forkWriter([this] {
        for (int i = 0; i < kRounds; ++i)
            writeResourceFork(mFile, QByteArray::number(i));
    });
    infoWriter.join();
    forkWriter.join();
    QByteArray info, fork;
    EXPECT_EQ(readFinderInfo(mFile, info), Status::Ok);
    EXPECT_EQ(info, QByteArray(32, char('a' + (kRounds - 1) % 26)));
    EXPECT_EQ(readResourceFork(mFile, fork), Status::Ok);
    EXPECT_EQ(fork, QByteArray::number(kRounds - 1));
}
