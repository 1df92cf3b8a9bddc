#include "app/AppLog.h"
#include "app/SystemLog.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
    QByteArray log = testfiles::readFile(logPath());
    EXPECT_TRUE(log.endsWith('\n'));
    EXPECT_EQ(messages(log), (QList<QByteArray>{"Add data fork to '/a/b'", ""}));
    EXPECT_TRUE(sysLines.empty());
}

// A file name can hold any byte but "/" and NUL: whatever it holds, one call
// writes one readable line, and ordinary text stays as it is.
TEST_F(AppLogTest, EscapesControlCharactersAndBytesThatAreNotUtf8)
{
    const struct {
        QByteArray message;
        QByteArray logged;
    } cases[] = {
        {"Rename '/a/x\n2026-01-01 00:00:00\tforged' by adding extension '.txt'",
         "Rename '/a/x\\n2026-01-01 00:00:00\\tforged' by adding extension '.txt'"},
        {"cr\rbell\x07"
         "esc\x1b del\x7f",
         "cr\\rbell\\x07esc\\x1B del\\x7F"},
        {"name \xff\xfe bytes, cut \xc3", "name \\xFF\\xFE bytes, cut \\xC3"},
        {"overlong \xc0\xaf, C1 \xc2\x85, separator \xe2\x80\xa8",
         "overlong \\xC0\\xAF, C1 \\xC2\\x85, separator \\xE2\\x80\\xA8"},
        {"back\\slash", "back\\\\slash"},
        {"rlo \xe2\x80\xae, lrm \xe2\x80\x8e, rlm \xe2\x80\x8f, isolate \xe2\x81\xa6, "
         "pop \xe2\x81\xa9, alm \xd8\x9c",
         "rlo \\xE2\\x80\\xAE, lrm \\xE2\\x80\\x8E, rlm \\xE2\\x80\\x8F, isolate "
         "\\xE2\\x81\\xA6, pop \\xE2\\x81\\xA9, alm \\xD8\\x9C"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84 'a b' #1",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84 'a b' #1"},
    };
    QList<QByteArray> expected;
    for (const auto &c : cases) {
        AppLog::AddToLog(c.message);
        expected.append(c.logged);
    }
    EXPECT_EQ(messages(testfiles::readFile(logPath())), expected);
}

// A name between the line's own quotes cannot close them early: a quote in
// it is escaped, after its backslashes, so the line reads one way only.
TEST_F(AppLogTest, QuotesInNamesAreEscaped)
{
    const struct {
        QByteArray format;
        QByteArray name;
        QByteArray logged;
    } cases[] = {
        {"Rename %1 by adding extension %2", "/a/x' by adding extension '.txt",
         "Rename '/a/x\\' by adding extension \\'.txt' by adding extension '.jpg'"},
        {"Add rsrc fork to %1", "/a/back\\'slash", "Add rsrc fork to '/a/back\\\\\\'slash'"},
        {"Fix Alias %1 by rewriting it", "/a/\xe2\x80\xae'x\n",
         "Fix Alias '/a/\\xE2\\x80\\xAE\\'x\\n' by rewriting it"},
        {"Add data fork to %1%3 100%", "/a/plain", "Add data fork to '/a/plain'%3 100%"},
    };
    QList<QByteArray> expected;
    for (const auto &c : cases) {
        AppLog::AddToLog(c.format, {c.name, ".jpg"});
        expected.append(c.logged);
    }
    EXPECT_EQ(messages(testfiles::readFile(logPath())), expected);
}

// A FIFO in the log's place: opening it for writing would wait for a reader
// for ever, and every worker waits for the log. The call runs in a child
// that the wall-clock backstop ends should it ever wait.
TEST_F(AppLogTest, FifoAtTheLogPathNeverBlocks)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    ASSERT_EQ(::mkfifo(logPath().constData(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        waits::backstopChild();
        AppLog::AddToLog(QByteArray("lost"));
        AppLog::AddToLog(QByteArray("lost too"));
        ::_exit(sysLines == std::vector<QByteArray>(2, "can't write to logfile") ? 0 : 1);
    }
    const std::optional<int> status = childprocess::waitStatus(child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "the log call stopped the process";
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);

    // With a reader present the FIFO is still no log file: nothing goes in.
    const int reader = ::open(logPath().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    AppLog::AddToLog(QByteArray("not for the pipe"));
    char buffer[64];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);
    EXPECT_EQ(sysLines, std::vector<QByteArray>{"can't write to logfile"});
}

// Without a data folder the log goes nowhere else: a place beside the
// application may be shared (a link put there leads anywhere). The lines
// wait, the user is told once, and they are written once the folder can be
// made.
TEST_F(AppLogTest, WithoutADataFolderLinesWaitAndNothingIsWrittenElsewhere)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(dataHome + "/tarvelo", "a file"));
    const QByteArray target = QFile::encodeName(root.path()) + "/elsewhere";
    ASSERT_TRUE(testfiles::writeFile(target, "precious\n"));
    const QByteArray fallback = QFile::encodeName(fallbackLog());
    ::unlink(fallback.constData());
    ASSERT_EQ(::symlink(target.constData(), fallback.constData()), 0);
    AppLog::AddToLog(QByteArray("first"));
    AppLog::AddToLog(QByteArray("second"));
    EXPECT_EQ(testfiles::readFile(target), "precious\n");
    ASSERT_EQ(::unlink(fallback.constData()), 0);
    EXPECT_FALSE(testfiles::exists(fallback));
    const QByteArray notDir = "App data folder not a dir at: " + dataHome + "/tarvelo";
    EXPECT_EQ(sysLines, (std::vector<QByteArray>{notDir, "can't write to logfile", notDir,
                                                 "can't write to logfile"}));
    EXPECT_EQ(AppLog::takeUntoldTrouble(),
              std::optional<QString>(QStringLiteral("no data folder")));
    EXPECT_EQ(AppLog::takeUntoldTrouble(), std::nullopt);

    ASSERT_EQ(::unlink((dataHome + "/tarvelo").constData()), 0);
    AppLog::AddToLog(QByteArray("third"));
    EXPECT_EQ(messages(testfiles::readFile(logPath())),
              (QList<QByteArray>{"first", "second", "third"}));
}

// A log file that is not this user's, or that has another name (a hard
// link to someone's file), is never appended to.
TEST_F(AppLogTest, LogOfAnotherOwnerOrWithOtherNamesIsNotWritten)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    const QByteArray other = QFile::encodeName(root.path()) + "/other";
    const struct {
        const char *name;
        std::function<bool()> make;
        QString why;
    } cases[] = {
        {"hard link",
         [&] {
             return testfiles::writeFile(other, "theirs\n") &&
                    ::link(other.constData(), logPath().constData()) == 0;
         },
         QStringLiteral("the log has other names")},
        {"other owner",
         [&] {
             return testfiles::writeFile(logPath(), "theirs\n") &&
                    (::geteuid() != 0 || ::chown(logPath().constData(), 4321, 4321) == 0);
         },
         QStringLiteral("the log belongs to another user")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "other owner" && ::geteuid() != 0)
            continue; // only root can give a file away
        AppLog::resetForTesting();
        ::unlink(logPath().constData());
        ::unlink(other.constData());
        ASSERT_TRUE(c.make());
        AppLog::AddToLog(QByteArray("not here"));
        EXPECT_EQ(testfiles::readFile(logPath()), "theirs\n");
        EXPECT_EQ(AppLog::takeUntoldTrouble(), std::optional<QString>(c.why));
    }
}

// A write cut short (here by the file-size limit) leaves the rest of the
// line waiting: the next call finishes it before its own, so no line is
// cut or glued to another.
TEST_F(AppLogTest, ShortWriteIsFinishedBeforeTheNextLine)
{
    AppLog::AddToLog(QByteArray("opened"));
    const qsizetype size = testfiles::readFile(logPath()).size();
    const QByteArray longLine = "long " + QByteArray(200, 'y');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        waits::backstopChild();
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = rlim_t(size + 50);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AppLog::AddToLog(longLine);
        const bool cut = testfiles::readFile(logPath()).size() == size + 50;
        const std::optional<QString> told = AppLog::takeUntoldTrouble();
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AppLog::AddToLog(QByteArray("next"));
        ::_exit(cut && told == QString::fromLocal8Bit(strerror(EFBIG)) &&
                        !AppLog::takeUntoldTrouble()
                    ? 0
                    : 1);
    }
    EXPECT_EQ(childprocess::exitStatus(child), 0);
    EXPECT_EQ(messages(testfiles::readFile(logPath())),
              (QList<QByteArray>{"opened", longLine, "next"}));
}

TEST_F(AppLogTest, AppendsAfterExistingContent)
{
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(logPath(), "old content"));
    AppLog::AddToLog(QByteArray("new"));
    const QByteArray log = testfiles::readFile(logPath());
    // Content that ends inside a line is ended first: the new line is one
    // of its own.
    EXPECT_TRUE(log.startsWith("old content\n")) << log.constData();
    EXPECT_EQ(messages(log.mid(12)), QList<QByteArray>{"new"});
}

// In a child whose file-size limit lets the log grow by `room` bytes only:
// logs "opened" before the limit and `line` under it, then `after` (with
// the limit lifted again). 0 when the line was cut as the limit says.
int logUnderSizeLimit(const QByteArray &logPath, qsizetype room, const QByteArray &line,
                      const std::function<void()> &after)
{
    waits::backstopChild();
    ::signal(SIGXFSZ, SIG_IGN);
    AppLog::AddToLog(QByteArray("opened"));
    const qsizetype size = testfiles::readFile(logPath).size();
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = rlim_t(size + room);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    AppLog::Line prepared = AppLog::prepare(line, {});
    AppLog::add(prepared);
    const bool cut = testfiles::readFile(logPath).size() == size + room;
    limit.rlim_cur = hard;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    after();
    return cut ? 0 : 1;
}

// A line cut by the file-size limit is finished by the flush at the end of
// a run or at exit, with no other line to carry it.
TEST_F(AppLogTest, FlushFinishesACutLine)
{
    const QByteArray longLine = "long " + QByteArray(200, 'y');
    const pid_t child = childprocess::start(
        [&] { return logUnderSizeLimit(logPath(), 50, longLine, [] { AppLog::flush(); }); });
    EXPECT_EQ(childprocess::exitStatus(child), 0);
    EXPECT_EQ(messages(testfiles::readFile(logPath())), (QList<QByteArray>{"opened", longLine}));
    // Nothing is left to flush: a second flush adds nothing.
    const QByteArray log = testfiles::readFile(logPath());
    AppLog::flush();
    EXPECT_EQ(testfiles::readFile(logPath()), log);
}

// A process that ended with a line cut (never flushed) leaves the log
// ending inside it: the next process's first line starts a line of its
// own, never glued to it.
TEST_F(AppLogTest, ALineLeftCutByAnEarlierProcessIsEndedBeforeTheNextLine)
{
    const QByteArray longLine = "long " + QByteArray(200, 'y');
    const pid_t child =
        childprocess::start([&] { return logUnderSizeLimit(logPath(), 50, longLine, [] {}); });
    EXPECT_EQ(childprocess::exitStatus(child), 0);
    const QByteArray cut = testfiles::readFile(logPath());
    ASSERT_FALSE(cut.endsWith('\n'));
    AppLog::AddToLog(QByteArray("next session"));
    const QByteArray log = testfiles::readFile(logPath());
    ASSERT_TRUE(log.startsWith(cut + '\n')) << log.constData();
    EXPECT_EQ(messages(log.mid(cut.size() + 1)), QList<QByteArray>{"next session"});
}

// A prepared line is the line AddToLog writes, stamped when it is added;
// an empty one writes nothing.
TEST_F(AppLogTest, PreparedLineIsWrittenAsAddToLogWritesIt)
{
    AppLog::Line line = AppLog::prepare("Add data fork to %1", {"/a/it's\n"});
    AppLog::AddToLog("Add data fork to %1", {"/a/it's\n"});
    AppLog::add(line);
    AppLog::Line none;
    AppLog::add(none);
    const QList<QByteArray> lines = messages(testfiles::readFile(logPath()));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], lines[1]);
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

// A path reported to the system log is escaped as in the log file: a line
// break in a folder name forges no second line there.
TEST_F(AppLogTest, PathsReportedToTheSystemLogAreEscaped)
{
    const QByteArray home = QFile::encodeName(root.path()) + "/da\nta\x01";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    ASSERT_TRUE(testfiles::writeFile(home + "/tarvelo", "a file"));
    qputenv("XDG_DATA_HOME", home);
    EXPECT_EQ(AppLog::AppSupportFolder(true), nullptr);
    ASSERT_EQ(sysLines.size(), 1u);
    EXPECT_EQ(sysLines[0], "App data folder not a dir at: " + QFile::encodeName(root.path()) +
                               "/da\\nta\\x01/tarvelo");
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

TEST_F(AppLogTest, UnopenableLogKeepsTheLineAndWritesItNextTime)
{
    // A folder in the log file's place cannot be opened for writing.
    ASSERT_EQ(::mkdir(dataHome.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dataHome + "/tarvelo").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(logPath().constData(), 0700), 0);
    AppLog::AddToLog(QByteArray("lost"));
    EXPECT_EQ(sysLines, std::vector<QByteArray>{"can't write to logfile"});

    ASSERT_EQ(::rmdir(logPath().constData()), 0);
    AppLog::AddToLog(QByteArray("kept"));
    EXPECT_EQ(messages(testfiles::readFile(logPath())), (QList<QByteArray>{"lost", "kept"}));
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
