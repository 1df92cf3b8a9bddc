#include "app/AppLog.h"
#include "app/SystemLog.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Each test gets its own data home and a fresh log stream, and collects
// what would go to the system log.
class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        savedDataHome = qgetenv("XDG_DATA_HOME");
        dataHome = QFile::encodeName(root.path()) + "/data";
        qputenv("XDG_DATA_HOME", dataHome);
        AppLog::resetForTesting();
        systemlog::setSinkForTesting([this](const QByteArray &line) {
            const std::lock_guard lock(sysMutex);
            sysLines.push_back(line);
        });
    }
    void TearDown() override
    {
        AppLog::resetForTesting();
        systemlog::setSinkForTesting({});
        qputenv("XDG_DATA_HOME", savedDataHome);
        QFile::remove(fallbackLog());
    }

    QByteArray logPath() const { return dataHome + "/tarvelo/Classic file updates.log"; }
    static QString fallbackLog()
    {
        // Beside the application's bundle (the executable's folder's parent).
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../..") +
               "/Classic file updates.log";
    }

    QTemporaryDir root;
    QByteArray savedDataHome;
    QByteArray dataHome;
    std::mutex sysMutex;
    std::vector<QByteArray> sysLines;
};

const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t"));

// The log's lines with their time stamps checked and removed.
QList<QByteArray> messages(const QByteArray &log)
{
    QList<QByteArray> out;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(kStamp.match(QString::fromUtf8(line)).hasMatch()) << line.constData();
        out.append(line.mid(20));
    }
    return out;
}

TEST_F(AppLogTest, WritesTimeStampedTrimmedLinesInCallOrder)
{
    AppLog::AddToLog(QByteArray(" \t Add data fork to '/a/b'\r\n "));
    AppLog::AddToLog(QByteArray(""));
    AppLog::AddToLog(QStringLiteral("two\nlines"));
    AppLog::AddToLog(QByteArray("name \xff\xfe bytes"));
    QByteArray log = testfiles::readFile(logPath());
    EXPECT_TRUE(log.endsWith('\n'));
    EXPECT_EQ(
        messages(log.replace("two\nlines", "two lines")),
        (QList<QByteArray>{"Add data fork to '/a/b'", "", "two lines", "name \xff\xfe bytes"}));
    EXPECT_TRUE(sysLines.empty());
}

TEST_F(AppLogTest, AppendsAfterExistingContent)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(logPath(), "old content"));
    AppLog::AddToLog(QByteArray("new"));
    const QByteArray log = testfiles::readFile(logPath());
    EXPECT_TRUE(log.startsWith("old content2")) << log.constData();
    EXPECT_TRUE(log.endsWith("\tnew\n"));
}

TEST_F(AppLogTest, SupportFolderIsCreatedOnlyWhenAsked)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    const FolderItemPtr missing = AppLog::AppSupportFolder(false);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->NativePath(), dataHome + "/tarvelo");
    EXPECT_FALSE(missing->Exists());
    EXPECT_FALSE(testfiles::exists(dataHome + "/tarvelo"));

    const FolderItemPtr created = AppLog::AppSupportFolder(true);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->Directory());
    EXPECT_TRUE(sysLines.empty());
}

TEST_F(AppLogTest, FolderNameTakenByFileFallsBackToApplicationFolder)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(dataHome + "/tarvelo", "a file"));
    AppLog::AddToLog(QByteArray("first"));
    AppLog::AddToLog(QByteArray("second"));
    ASSERT_EQ(sysLines.size(), 1u);
    EXPECT_EQ(sysLines[0], "App data folder not a dir at: " + dataHome + "/tarvelo");
    EXPECT_EQ(messages(testfiles::readFile(QFile::encodeName(fallbackLog()))),
              (QList<QByteArray>{"first", "second"}));
}

TEST_F(AppLogTest, UnusableFoldersAreReportedToTheSystemLog)
{
    struct Case {
        QByteArray dataHome;
        QByteArray expected;
    };
    const QByteArray blocker = QFile::encodeName(root.path()) + "/blocker";
    ASSERT_TRUE(testfiles::writeFile(blocker, "x"));
    const std::vector<Case> cases = {
        {blocker + "/share", "Can't locate app data folder"},
        // Nobody, root included, can make a folder in /proc.
        {"/proc", "Can't create App data folder at: /proc/tarvelo"},
    };
    for (const Case &c : cases) {
        sysLines.clear();
        qputenv("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(AppLog::AppSupportFolder(true), nullptr);
        ASSERT_EQ(sysLines.size(), 1u) << c.dataHome.constData();
        EXPECT_EQ(sysLines[0], c.expected);
    }
}

TEST_F(AppLogTest, UnopenableLogDropsTheLineAndRetriesNextTime)
{
    // A folder in the log file's place cannot be opened for writing.
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(logPath().constData(), 0700), 0);
    AppLog::AddToLog(QByteArray("lost"));
    EXPECT_EQ(sysLines, std::vector<QByteArray>{"can't write to logfile"});

    ASSERT_EQ(::rmdir(logPath().constData()), 0);
    AppLog::AddToLog(QByteArray("kept"));
    EXPECT_EQ(messages(testfiles::readFile(logPath())), QList<QByteArray>{"kept"});
}

TEST_F(AppLogTest, ConcurrentCallersNeverInterleaveLines)
{
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                AppLog::AddToLog(QByteArray("thread ") + QByteArray::number(t) + " line " +
                                 QByteArray::number(i) + QByteArray(200, 'x'));
        });
    for (std::thread &thread : threads)
        thread.join();
    const QList<QByteArray> lines = messages(testfiles::readFile(logPath()));
    ASSERT_EQ(lines.size(), kThreads * kLines);
    for (const QByteArray &line : lines)
        EXPECT_TRUE(line.startsWith("thread ") && line.endsWith(QByteArray(200, 'x')));
}

} // namespace
