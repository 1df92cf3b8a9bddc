#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "forks/WriteTemporaries.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

    // Anything but a regular file (here a FIFO) is refused before it is
    // opened: no reader ever opens it, nor waits on it.
    const QByteArray other = dir() + "/other";
    ASSERT_TRUE(writeFile(other, ""));
    ASSERT_EQ(::mkfifo(companionPath(other).constData(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, companionPath(other).constData(), IN_OPEN | IN_ACCESS), 0);
    QString why;
    QByteArray fork;
    EXPECT_EQ(readFinderInfo(other, info), Status::IoError);
    EXPECT_EQ(readResourceFork(other, fork, &why), Status::IoError);
    EXPECT_EQ(why, "companion is not a regular file");
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watch);
}

// A new companion takes its data file's permissions; a rewritten one keeps
// its own, whatever the data file has by then.
TEST_F(ForkStore, NewCompanionTakesTheDataFilesPermissionsARewrittenOneKeepsItsOwn)
{
    ASSERT_EQ(::chmod(mFile.constData(), 0640), 0);
    ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
    EXPECT_EQ(testfiles::permissions(companionPath(mFile)), mode_t(0640));
    ASSERT_EQ(::chmod(mFile.constData(), 0644), 0);
    ASSERT_EQ(::chmod(companionPath(mFile).constData(), 0600), 0);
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

namespace {

// Kills a child that a failed assertion left stopped.
struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd()
    {
        if (childprocess::signalChild(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
};

} // namespace

// Two processes (a second instance, the xattr helper) rewriting different
// entries of one companion: each finds its own entry after every write of
// its own, so no change is lost.
TEST_F(ForkStore, TwoProcessesKeepEachOthersEntries)
{
    constexpr int kRounds = 300;
    const auto writer = [this](bool finderInfo) {
        return [this, finderInfo] {
            int lost = 0;
            for (int i = 0; i < kRounds; ++i) {
                const QByteArray mine =
                    finderInfo ? QByteArray(32, char('a' + i % 26)) : QByteArray::number(i);
                const Status written =
                    finderInfo ? writeFinderInfo(mFile, mine) : writeResourceFork(mFile, mine);
                if (written != Status::Ok)
                    return 2;
                QByteArray found;
                if (finderInfo)
                    readFinderInfo(mFile, found);
                else
                    readResourceFork(mFile, found);
                lost += found != mine;
            }
            return lost == 0 ? 0 : 1;
        };
    };
    const pid_t infoWriter = childprocess::start(writer(true));
    const pid_t forkWriter = childprocess::start(writer(false));
    EXPECT_EQ(childprocess::exitStatus(infoWriter), 0);
    EXPECT_EQ(childprocess::exitStatus(forkWriter), 0);
    QByteArray info, fork;
    EXPECT_EQ(readFinderInfo(mFile, info), Status::Ok);
    EXPECT_EQ(info, QByteArray(32, char('a' + (kRounds - 1) % 26)));
    EXPECT_EQ(readResourceFork(mFile, fork), Status::Ok);
    EXPECT_EQ(fork, QByteArray::number(kRounds - 1));
}

namespace {

// A companion as macOS lays it out (Finder info at 50, the fork at 82) with
// a fork of `length` bytes that costs no disk: a hole between two markers.
const QByteArray kForkStart = "fork start";
const QByteArray kForkEnd = "fork end";

bool writeSparseCompanion(const QByteArray &path, const QByteArray &info, int64_t length)
{
    return fixture::writeSparseCompanion(path, info, length, kForkStart, kForkEnd);
}

QByteArray bytesAt(const QByteArray &path, int64_t offset, qsizetype length)
{
    QByteArray bytes(length, '\0');
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::pread(fd, bytes.data(), length, offset) : -1;
    if (fd >= 0)
        ::close(fd);
    return n == length ? bytes : QByteArray();
}

struct stat statOf(const QByteArray &path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

QStringList entriesOf(const QByteArray &dir)
{
    return QDir(QFile::decodeName(dir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// A resource fork over 64 MiB, and over 2 GiB, is measured from the entry
// table: the file keeps its Finder info, its fork reports its full length,
// and a Finder-info rewrite keeps the fork, still sparse, without loading it.
TEST_F(ForkStore, BigForksAreMeasuredAndKeptWithoutLoading)
{
    for (const int64_t length : {kMaxLoadedForkSize + 1, int64_t(3) << 30}) {
        SCOPED_TRACE(length);
        const QByteArray companion = companionPath(mFile);
        ASSERT_TRUE(writeSparseCompanion(companion, fixture::finderInfo("TEXT", "ttxt"), length));

        EXPECT_EQ(resourceForkLength(mFile), length);
        QByteArray info, fork;
        ASSERT_EQ(readFinderInfo(mFile, info), Status::Ok);
        EXPECT_EQ(finderInfoType(info), 0x54455854u); // TEXT
        QString error;
        EXPECT_EQ(readResourceFork(mFile, fork, &error), Status::IoError);
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();

        const QByteArray newInfo = fixture::finderInfo("TEXT", "R*ch", kIsInvisible);
        ASSERT_EQ(writeFinderInfo(mFile, newInfo), Status::Ok);
        const struct stat st = statOf(companion);
        EXPECT_EQ(st.st_size, 82 + length);
        EXPECT_LT(st.st_blocks * 512, 16 * 1024 * 1024); // the hole stayed a hole
        EXPECT_EQ(bytesAt(companion, 50, 32), newInfo);
        EXPECT_EQ(bytesAt(companion, 82, kForkStart.size()), kForkStart);
        EXPECT_EQ(bytesAt(companion, 82 + length - kForkEnd.size(), kForkEnd.size()), kForkEnd);
        EXPECT_EQ(resourceForkLength(mFile), length);
        EXPECT_EQ(entriesOf(dir()), (QStringList{"._document", "document"}));

        ASSERT_EQ(writeResourceFork(mFile, "small"), Status::Ok); // replaced in one write
        EXPECT_EQ(statOf(companion).st_size, 82 + 5);
    }
}

// A fork written is one the reader loads: one longer than that is refused,
// whether it replaces a fork or is the first, and the companion stays as it
// was; the longest the reader loads is written and read back.
TEST_F(ForkStore, AForkLongerThanTheReaderLoadsIsNeverWritten)
{
    const struct {
        const char *label;
        int64_t length;
        bool replacing; // writeResourceFork over a fork; else createResourceFork
    } cases[] = {
        {"TheLongestReplacingAFork", kMaxLoadedForkSize, true},
        {"OneByteLongerReplacingAFork", kMaxLoadedForkSize + 1, true},
        {"TheLongestAsTheFirstFork", kMaxLoadedForkSize, false},
        {"OneByteLongerAsTheFirstFork", kMaxLoadedForkSize + 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray companion = companionPath(mFile);
        ::unlink(companion.constData());
        if (c.replacing) {
            ASSERT_EQ(writeResourceFork(mFile, "old fork"), Status::Ok);
        } else {
            ASSERT_EQ(writeFinderInfo(mFile, fixture::finderInfo("TEXT", "ttxt")), Status::Ok);
        }
        const QByteArray before = readFile(companion);
        const QByteArray fork(qsizetype(c.length), 'f');
        bool existed = true;
        errno = 0;
        const Status status =
            c.replacing ? writeResourceFork(mFile, fork) : createResourceFork(mFile, fork, existed);
        const bool fits = c.length <= kMaxLoadedForkSize;
        EXPECT_EQ(status, fits ? Status::Ok : Status::IoError);
        if (!c.replacing) {
            EXPECT_FALSE(existed);
        }
        QByteArray back;
        if (fits) {
            ASSERT_EQ(readResourceFork(mFile, back), Status::Ok);
            EXPECT_TRUE(back == fork);
        } else {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_TRUE(readFile(companion) == before);
        }
        EXPECT_EQ(entriesOf(dir()), (QStringList{"._document", "document"}));
    }
}

// A fork too long to read with the header (but short enough to load) is
// read on request and copied, byte for byte, by a Finder-info rewrite.
TEST_F(ForkStore, ForkLeftInTheFileIsReadOnRequestAndKept)
{
    QByteArray fork;
    for (int i = 0; fork.size() < 300 * 1024; ++i)
        fork += QByteArray::number(i) + ' ';
    const QByteArray companion =
        fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}, {2, fork}});
    ASSERT_TRUE(writeFile(companionPath(mFile), companion));

    QByteArray read;
    EXPECT_EQ(readResourceFork(mFile, read), Status::Ok);
    EXPECT_EQ(read, fork);
    const QByteArray info = fixture::finderInfo("ttro", "ttxt");
    ASSERT_EQ(writeFinderInfo(mFile, info), Status::Ok);
    EXPECT_EQ(readFile(companionPath(mFile)), fixture::companion({{9, info}, {2, fork}}));
}

// A Finder-info entry of tens of megabytes to gigabytes, mostly hole:
// only what a real one holds (32 bytes, and an "ATTR" block when there is
// one) is read; the rest is carried by range into the rewritten companion,
// holes kept, by a Finder-info write and by a fork write that moves it.
TEST_F(ForkStore, SparseFinderInfoEntryIsCarriedWithItsHoles)
{
    const QByteArray companion = companionPath(mFile);
    const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
    const QByteArray withAttrs =
        fixture::finderInfoWithAttrs(info, 38, "com.apple.quarantine", "0083;5f1c2d3e;;");
    const QByteArray end = "bytes the program does not own";
    struct Case {
        int64_t length;
        QByteArray start; // the entry's first bytes
    };
    const Case cases[] = {{64 << 20, info},
                          {int64_t(3) << 30, info},
                          {64 << 20, withAttrs},
                          {int64_t(3) << 30, withAttrs}};
    EXPECT_TRUE(childprocess::checkCapped([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.length << (c.start.size() > 32 ? " ATTR" : ""));
            ASSERT_TRUE(fixture::writeSparseFinderInfoCompanion(companion, c.start, c.length, end));
            const QByteArray newInfo = fixture::finderInfo("TEXT", "R*ch", kIsInvisible);
            ASSERT_EQ(writeFinderInfo(mFile, newInfo), Status::Ok);
            EXPECT_EQ(statOf(companion).st_size, 38 + c.length);
            EXPECT_LT(statOf(companion).st_blocks * 512, 1 << 20); // the hole stayed a hole
            EXPECT_EQ(bytesAt(companion, 38, 32), newInfo);
            EXPECT_EQ(bytesAt(companion, 38 + 32, c.start.size() - 32), c.start.mid(32));
            EXPECT_EQ(bytesAt(companion, 38 + c.length - end.size(), end.size()), end);

            // A fork moves the entry 12 bytes on: its ATTR offsets move too.
            ASSERT_EQ(writeResourceFork(mFile, "fork"), Status::Ok);
            const int64_t size = 50 + c.length + 4;
            EXPECT_EQ(statOf(companion).st_size, size);
            EXPECT_LT(statOf(companion).st_blocks * 512, 1 << 20);
            EXPECT_EQ(bytesAt(companion, 50 + c.length - end.size(), end.size()), end);
            EXPECT_EQ(bytesAt(companion, size - 4, 4), "fork");
            EXPECT_EQ(
                bytesAt(companion, 50 + 32, c.start.size() - 32),
                fixture::finderInfoWithAttrs(info, 50, "com.apple.quarantine", "0083;5f1c2d3e;;")
                    .mid(32)
                    .left(c.start.size() - 32));
            QByteArray read;
            EXPECT_EQ(readFinderInfo(mFile, read), Status::Ok);
            EXPECT_EQ(read, newInfo);
            EXPECT_EQ(readResourceFork(mFile, read), Status::Ok);
            EXPECT_EQ(read, "fork");
            EXPECT_EQ(entriesOf(dir()), (QStringList{"._document", "document"}));
        }
    }));
}

// A companion holds at most 32 entries, and the reader refuses more: a
// change that would add a 33rd fails, writes nothing and says why.
TEST_F(ForkStore, ChangeThatWouldAddA33rdEntryFailsAndWritesNothing)
{
    const QByteArray companion = companionPath(mFile);
    const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
    const std::pair<const char *, std::function<Status()>> changes[] = {
        {"Finder info", [&] { return writeFinderInfo(mFile, info); }},
        {"Finder info if absent",
         [&] {
             bool present = false;
             return writeFinderInfoIfAbsent(mFile, info, present);
         }},
        {"fork", [&] { return writeResourceFork(mFile, "fork"); }},
        {"new fork",
         [&] {
             bool existed = false;
             return createResourceFork(mFile, "fork", existed);
         }},
    };
    for (const auto &[what, change] : changes) {
        SCOPED_TRACE(what);
        for (const int count : {31, 32}) {
            const QByteArray before = fixture::companionOfEntries(count);
            ASSERT_TRUE(writeFile(companion, before));
            errno = 0;
            const Status status = change();
            appledouble::Companion after;
            ASSERT_EQ(readCompanion(mFile, after), Status::Ok) << count;
            if (count == 31) {
                EXPECT_EQ(status, Status::Ok);
                EXPECT_EQ(after.entries().size(), 32u);
            } else {
                EXPECT_EQ(status, Status::IoError);
                EXPECT_EQ(errno, kCompanionFull);
                EXPECT_EQ(readFile(companion), before);
            }
            EXPECT_EQ(entriesOf(dir()), (QStringList{"._document", "document"}));
        }
    }
}

// A disk that fills up while the fork is copied: the write fails cleanly and
// the companion is as it was, with no temporary file left.
TEST_F(ForkStore, FinderInfoWriteThatRunsOutOfSpaceChangesNothing)
{
    const int64_t length = int64_t(3) << 30;
    const QByteArray companion = companionPath(mFile);
    const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
    ASSERT_TRUE(writeSparseCompanion(companion, info, length));
    const pid_t child = childprocess::start([this] {
        if (!childprocess::limitFileSize(1024 * 1024))
            return 3;
        const Status status = writeFinderInfo(mFile, fixture::finderInfo("ttro", "ttxt"));
        return status == Status::IoError ? 0 : 1;
    });
    EXPECT_EQ(childprocess::exitStatus(child), 0);
    EXPECT_EQ(statOf(companion).st_size, 82 + length);
    EXPECT_EQ(bytesAt(companion, 50, 32), info);
    EXPECT_EQ(bytesAt(companion, 82 + length - kForkEnd.size(), kForkEnd.size()), kForkEnd);
    EXPECT_EQ(entriesOf(dir()), (QStringList{"._document", "document"}));
}

// The Resource Manager writes zeros into bytes 16-255 of a fork; a fork
// written back over one whose reserved bytes were set keeps them. The blank
// fork's text is not kept (the fork would count as none again), and a write
// that gives its own reserved bytes, or asks for exactly its bytes, wins.
TEST_F(ForkStore, WriteBackKeepsTheForksReservedBytes)
{
    const QByteArray zeros;
    const QByteArray written = fixture::forkWithReserved(zeros, "data and map");
    const QByteArray macBytes = "system and application bytes";
    struct Case {
        const char *name;
        QByteArray old;
        QByteArray fork;
        ReservedArea reserved;
        QByteArray expected;
    } const cases[] = {
        {"kept", fixture::forkWithReserved(macBytes, "old data and map"), written,
         ReservedArea::KeepOld, fixture::forkWithReserved(macBytes, "data and map")},
        {"as given", fixture::forkWithReserved(macBytes, "old"), written, ReservedArea::AsGiven,
         written},
        {"own bytes", fixture::forkWithReserved(macBytes, "old"),
         fixture::forkWithReserved("mine", "data"), ReservedArea::KeepOld,
         fixture::forkWithReserved("mine", "data")},
        {"blank fork", fixture::blankFork(), written, ReservedArea::KeepOld, written},
        {"no fork", QByteArray(), written, ReservedArea::KeepOld, written},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
        ASSERT_TRUE(writeFile(companionPath(mFile),
                              c.old.isNull() ? fixture::companion({{9, info}})
                                             : fixture::companion({{9, info}, {2, c.old}})));
        ASSERT_EQ(writeResourceFork(mFile, c.fork, c.reserved), Status::Ok);
        QByteArray fork;
        EXPECT_EQ(readResourceFork(mFile, fork), Status::Ok);
        EXPECT_EQ(fork, c.expected);
    }
}

// The copy of a companion (where no hard link can stage it under a new
// name) is whole or none: a companion that another program cuts short
// while it is copied fails the copy, which leaves nothing behind, whether
// the cut falls where a piece ends (the rest then looks like a hole up to
// the end of the file) or inside one. Holes are kept.
std::atomic<int> gCopiedRanges{0};
std::atomic<int> gCutAtRange{0};
std::atomic<int64_t> gCutTo{0};
QByteArray gCutPath;

TEST_F(ForkStore, ACompanionCutShortWhileCopiedIsNoCopy)
{
    constexpr int64_t kMiB = 1024 * 1024;
    const struct {
        const char *label;
        int cutAtRange; // 0: never
        int64_t cutTo;
    } cases[] = {
        {"NotCut", 0, 0},
        {"CutWhereAPieceEnds", 1, 4096},
        {"CutToNothing", 1, 0},
        {"CutInsideAPiece", 2, 9 * kMiB},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir folder;
        const QByteArray from = QFile::encodeName(folder.path()) + "/._old";
        const QByteArray to = QFile::encodeName(folder.path()) + "/._new";
        // 4 KiB of data, a hole, and 2 MiB of data at 8 MiB.
        {
            const int fd = ::open(from.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            const QByteArray head(4096, 'h');
            const QByteArray tail(int(2 * kMiB), 't');
            EXPECT_EQ(::pwrite(fd, head.constData(), size_t(head.size()), 0), head.size());
            EXPECT_EQ(::pwrite(fd, tail.constData(), size_t(tail.size()), 8 * kMiB), tail.size());
            ::close(fd);
        }
        const QByteArray whole = readFile(from);
        gCopiedRanges = 0;
        gCutAtRange = c.cutAtRange;
        gCutTo = c.cutTo;
        gCutPath = from;
        setWritePointHook([](const char *point) {
            if (std::strcmp(point, kCompanionRangeCopied) == 0 &&
                ++gCopiedRanges == gCutAtRange.load())
                ::truncate(gCutPath.constData(), off_t(gCutTo.load()));
        });
        const int err = copyCompanionFile(from, to);
        setWritePointHook(nullptr);
        if (c.cutAtRange == 0) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(readFile(to), whole);
            struct stat st {};
            ASSERT_EQ(::stat(to.constData(), &st), 0);
            EXPECT_LT(int64_t(st.st_blocks) * 512, 4 * kMiB) << "holes kept";
        } else {
            EXPECT_NE(err, 0);
            EXPECT_FALSE(testfiles::exists(to));
        }
        EXPECT_EQ(testfiles::namesIn(QFile::encodeName(folder.path())).size(),
                  c.cutAtRange == 0 ? 2 : 1)
            << "nothing left behind";
    }
}

// A writer killed between writing its temporary file and renaming it leaves
// the companion as it was. Its temporary file is never removed while the
// writer lives (stopped there), however old it looks, and is removed at
// once when the writer is gone.
TEST_F(ForkStore, KilledWritersTemporaryIsRemovedOnceItsWriterIsGone)
{
    ASSERT_EQ(writeResourceFork(mFile, "old fork"), Status::Ok);
    const pid_t writer = childprocess::startStopped([this] {
        setWritePointHook([](const char *point) {
            if (std::strcmp(point, kCompanionTemporaryWritten) == 0)
                ::raise(SIGSTOP);
        });
        return writeResourceFork(mFile, "new fork") == Status::Ok ? 0 : 1;
    });
    ASSERT_GT(writer, 0);
    const KillAtEnd cleanup{writer};

    QByteArray temp;
    for (const QString &name : entriesOf(dir())) {
        if (writetemp::isTemporaryName(QFile::encodeName(name)))
            temp = QFile::encodeName(name);
    }
    ASSERT_FALSE(temp.isEmpty()) << entriesOf(dir()).join(' ').toStdString();
    const QByteArray tempPath = dir() + '/' + temp;
    // Make it look abandoned long ago.
    const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tempPath.constData(), old, 0), 0);
    EXPECT_TRUE(writetemp::removeLeftovers(dir(), {temp}).empty()); // its writer lives
    EXPECT_TRUE(testfiles::exists(tempPath));

    childprocess::signalChild(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    QByteArray fork;
    EXPECT_EQ(readResourceFork(mFile, fork), Status::Ok);
    EXPECT_EQ(fork, "old fork");

    // Gone at once, however fresh. A name that is no temporary's stays, and
    // so does a file under a companion temporary's name that is no companion.
    ASSERT_EQ(::utimensat(AT_FDCWD, tempPath.constData(), nullptr, 0), 0);
    const QByteArray notOurs = ".tarvelo-fork-notours";
    const QByteArray notACompanion = ".tarvelo-fork-Zz9Zz9";
    ASSERT_TRUE(writeFile(dir() + '/' + notOurs, ""));
    ASSERT_TRUE(writeFile(dir() + '/' + notACompanion, "someone's notes"));
    EXPECT_EQ(writetemp::removeLeftovers(dir(), {temp, notOurs, notACompanion}),
              (std::vector<QByteArray>{tempPath}));
    EXPECT_FALSE(testfiles::exists(tempPath));
    EXPECT_TRUE(testfiles::exists(dir() + '/' + notOurs));
    EXPECT_TRUE(testfiles::exists(dir() + '/' + notACompanion));

    // A rerun finishes the job.
    ASSERT_EQ(writeResourceFork(mFile, "new fork"), Status::Ok);
    EXPECT_EQ(readResourceFork(mFile, fork), Status::Ok);
    EXPECT_EQ(fork, "new fork");
}

// Only this program's own temporaries go: what a data file's temporary
// holds is checked as a companion temporary's is (a property list or
// bookmark data, whole or begun), another user's file in a sticky folder
// goes only as its owner, and a killed writer's temporary that its owner may
// only write (mode 0200) is removed by that owner's next run.
TEST_F(ForkStore, OnlyThisProgramsOwnTemporariesAreRemovedAsLeftovers)
{
    struct Case {
        QByteArray name;
        QByteArray contents;
        bool removed;
    };
    const Case cases[] = {
        {".tarvelo-write-Ab12Cd", "someone's notes", false},
        {".tarvelo-write-Ef34Gh", "bplist00\xd1\x01", true},
        {".tarvelo-write-Ij56Kl", "<?xml version=\"1.0\"", true},
        {".tarvelo-write-Mn78Op", QByteArray("book\0\0\0\0mark", 12), true},
        {".tarvelo-write-Qr90St", "bp", true}, // killed after its first bytes
        {".tarvelo-write-Uv12Wx", "", true},
        {".tarvelo-fork-Yz34Ab", "bplist00", false}, // no companion
    };
    std::vector<QByteArray> names;
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(dir() + '/' + c.name, c.contents));
        names.push_back(c.name);
    }
    const std::vector<QByteArray> removed = writetemp::removeLeftovers(dir(), names);
    for (const Case &c : cases) {
        const QByteArray path = dir() + '/' + c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), path), c.removed ? 1 : 0)
            << c.name.constData();
        EXPECT_EQ(testfiles::exists(path), !c.removed) << c.name.constData();
    }

    TARVELO_NEEDS_OTHER_USER();
    constexpr uid_t kNobody = 65534;
    // In a sticky folder another user's leftover is removed only as its
    // owner, where the run acts as each file's owner (others may change
    // the folder), and only where that owner may; root's own goes.
    struct Sticky {
        const char *name;
        mode_t mode;
        bool theirsRemoved;
        int theirsError; // why it stayed, when it was tried
    };
    const Sticky stickies[] = {
        {"shared", 01777, true, 0},
        {"group-shared", 01775, false, EACCES}, // nobody is not in its group
        {"root-only", 01755, false, 0},
    };
    for (const Sticky &st : stickies) {
        SCOPED_TRACE(st.name);
        const QByteArray shared = dir() + '/' + st.name;
        ASSERT_EQ(::mkdir(shared.constData(), 0755), 0);
        ASSERT_EQ(::chmod(shared.constData(), st.mode), 0);
        const QByteArray theirs = ".tarvelo-fork-Cd56Ef";
        const QByteArray mine = ".tarvelo-fork-Gh78Ij";
        ASSERT_TRUE(writeFile(shared + '/' + theirs, ""));
        ASSERT_TRUE(writeFile(shared + '/' + mine, ""));
        ASSERT_EQ(::chown((shared + '/' + theirs).constData(), kNobody, kNobody), 0);
        std::vector<writetemp::FailedRemoval> failed;
        std::vector<QByteArray> removed =
            writetemp::removeLeftovers(shared, {theirs, mine}, &failed);
        std::sort(removed.begin(), removed.end());
        QList<QByteArray> expected{shared + '/' + mine};
        if (st.theirsRemoved)
            expected.append(shared + '/' + theirs);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(QList<QByteArray>(removed.begin(), removed.end()), expected);
        EXPECT_EQ(testfiles::exists(shared + '/' + theirs), !st.theirsRemoved);
        ASSERT_EQ(failed.size(), st.theirsError ? 1u : 0u);
        if (st.theirsError) {
            EXPECT_EQ(failed[0].path, shared + '/' + theirs);
            EXPECT_EQ(failed[0].error, st.theirsError);
        }
    }

    ASSERT_EQ(::chmod(dir().constData(), 0755), 0); // for nobody to reach its folder
    const QByteArray own = dir() + "/own";
    ASSERT_EQ(::mkdir(own.constData(), 0755), 0);
    ASSERT_EQ(::chown(own.constData(), kNobody, kNobody), 0);
    const QByteArray writeOnly = ".tarvelo-fork-Kl90Mn";
    const QByteArray writeOnlyNotOurs = ".tarvelo-write-Op12Qr";
    for (const auto &[name, contents] :
         {std::pair{writeOnly, fixture::companion({{2, "fork"}})},
          std::pair{writeOnlyNotOurs, QByteArray("someone's notes")}}) {
        const QByteArray path = own + '/' + name;
        ASSERT_TRUE(writeFile(path, contents));
        ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.constData(), 0200), 0);
    }
    const int code = childprocess::run([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 90;
        const std::vector<QByteArray> gone =
            writetemp::removeLeftovers(own, {writeOnly, writeOnlyNotOurs});
        return gone == std::vector<QByteArray>{own + '/' + writeOnly} ? 0 : 1;
    });
    TARVELO_NEEDS(code != 90, "the system refuses to run the child as nobody");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(testfiles::exists(own + '/' + writeOnly));
    EXPECT_TRUE(testfiles::exists(own + '/' + writeOnlyNotOurs));
    struct stat st {};
    ASSERT_EQ(::lstat((own + '/' + writeOnlyNotOurs).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0200u) << "the mode lent for reading is given back";
}
