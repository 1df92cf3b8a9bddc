// The data-fork writer under faults: files it may not write, a write that
// fails, and a worker killed in the middle of a write. Afterwards the data
// fork is as it was (empty) or complete, and a second run repairs it.
#include "EngineHarness.h"
#include "corefoundation/PlistBinary.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "support/FileFaults.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const std::vector<rsrcfixture::Type> kClippingRsrc = {
    {"TEXT", {{256, std::nullopt, "Hello"}}},
    {"styl", {{256, std::nullopt, QByteArray("\0\x01", 2)}}},
};

// The bytes the writer has always produced for kClippingRsrc: its binary
// property list, entries in resource order.
QByteArray expectedDataFork()
{
    QString error;
    return plist::writeBinary(
        plist::Node::makeDictionary(
            {{"OSType-Data", plist::Node::makeDictionary(
                                 {{"TEXT", plist::Node::makeData("Hello")},
                                  {"styl", plist::Node::makeData(QByteArray("\0\x01", 2))}})}}),
        &error);
}

class DataForkWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/tree";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        path = root + "/Note.textClipping";
    }

    void makeClipping()
    {
        ASSERT_TRUE(classic::build(root, {{"Note.textClipping", "", kClippingRsrc}}));
    }

    // One file examined in this process, with Update Files on.
    QString statusOfARun() { return statusOfARun(path); }
    static QString statusOfARun(const QByteArray &file)
    {
        HeadlessWindow window;
        window.queue(file, 1);
        if (!window.runToEnd() || window.listed.size() != 1)
            return QStringLiteral("<no single result>");
        return window.listed[0]->status;
    }

    // The writer's work in a child process, as the worker does it.
    static void examineInThisProcess(const QByteArray &file)
    {
        HeadlessWindow window;
        window.processFile(FolderItem::fromNativePath(file), true, false);
    }

    void expectRepairedByARun()
    {
        EXPECT_EQ(statusOfARun(), "√ (updated)");
        EXPECT_EQ(testfiles::readFile(path), expectedDataFork());
    }

    QTemporaryDir dir;
    QByteArray root;
    QByteArray path;
    ScopedLog log;
};

// Only regular files are written: a FIFO (with or without a reader, which
// would block the worker for good or swallow the list), a device and a
// file or folder that may not be changed are "not writable" and stay as
// they were.
TEST_F(DataForkWrite, WhatCannotBeWrittenIsNotWritable)
{
    const struct {
        const char *name;
        std::function<bool(const QByteArray &)> make; // false: cannot be made here
    } cases[] = {
        {"FIFO", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0644) == 0; }},
        {"FIFO with a reader",
         [](const QByteArray &p) { return ::mkfifo(p.constData(), 0644) == 0; }},
        {"character device",
         [](const QByteArray &p) {
             return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
        {"immutable file", [](const QByteArray &p) { return testfiles::writeFile(p, ""); }},
        {"file in an immutable folder",
         [](const QByteArray &p) { return testfiles::writeFile(p, ""); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        root = QFile::encodeName(caseDir.path());
        path = root + "/Note.textClipping";
        if (!c.make(path)) {
            std::cerr << "cannot make a " << c.name << " here: case skipped\n";
            continue;
        }
        ASSERT_EQ(forks::writeResourceFork(path, rsrcfixture::fork(kClippingRsrc)),
                  forks::Status::Ok);
        const bool withReader = std::strcmp(c.name, "FIFO with a reader") == 0;
        const int reader = withReader ? ::open(path.constData(), O_RDONLY | O_NONBLOCK) : -1;
        const QByteArray immutable = std::strcmp(c.name, "immutable file") == 0 ? path
                                     : std::strcmp(c.name, "file in an immutable folder") == 0
                                         ? root
                                         : QByteArray();
        struct stat before {};
        ASSERT_EQ(::lstat(path.constData(), &before), 0);
        {
            std::optional<filefaults::Immutable> guard;
            if (!immutable.isEmpty()) {
                guard.emplace(immutable);
                if (!guard->isSet()) {
                    std::cerr << "the file system refuses the immutable attribute: case skipped\n";
                    continue;
                }
            }
            EXPECT_EQ(statusOfARun(), "not writable");
        }
        struct stat after {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, 0);
        if (reader >= 0) {
            char byte;
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
            ::close(reader);
        }
        EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

// A write that fails (a full disk: the file-size limit of a child) is an
// "error: " in the system's words and leaves the data fork empty; the next run writes it.
TEST_F(DataForkWrite, FailedWriteLeavesTheDataForkEmptyUntilTheNextRun)
{
    makeClipping();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int exit = filefaults::runInChild(
        [&] {
            HeadlessWindow window;
            window.processFile(FolderItem::fromNativePath(path), true, false);
            window.tick();
            const QByteArray status =
                window.listed.size() == 1 ? window.listed[0]->status.toUtf8() : "<none>";
            return ::write(pipeFds[1], status.constData(), size_t(status.size())) == status.size()
                       ? 0
                       : 1;
        },
        16);
    ::close(pipeFds[1]);
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    ASSERT_EQ(exit, 0);
    const QString status = QString::fromUtf8(buffer, n > 0 ? n : 0);
    EXPECT_EQ(status, QStringLiteral("error: ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(testfiles::readFile(path), QByteArray(""));
    EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());

    expectRepairedByARun();
}

// Killed anywhere in the write, the clipping keeps its empty data fork (no
// half property list that a later run would take for a complete one), and
// the next run writes it whole.
TEST_F(DataForkWrite, KilledWriteIsRepairedByTheNextRun)
{
    for (const char *point : {cfstream::kReplacementCreated, cfstream::kReplacementWritten,
                              cfstream::kReplacementSynced}) {
        SCOPED_TRACE(point);
        QTemporaryDir caseDir;
        root = QFile::encodeName(caseDir.path());
        path = root + "/Note.textClipping";
        makeClipping();
        ASSERT_TRUE(filefaults::killAtReplacePoint(point, [&] { examineInThisProcess(path); }));
        EXPECT_EQ(testfiles::readFile(path), QByteArray(""));
        expectRepairedByARun();
    }
}

QByteArray gChangedPath;
const char *gWriteAt = nullptr;
bool gWriteInPlace = true;

// Another program gives the file its data fork: written into the file, or
// put in its place by a rename, as a writer that replaces files does.
void giveTheFileItsDataFork(const char *point)
{
    if (std::strcmp(point, gWriteAt) != 0)
        return;
    if (gWriteInPlace) {
        testfiles::writeFile(gChangedPath, "theirs");
    } else {
        const QByteArray temp = gChangedPath + ".theirs";
        testfiles::writeFile(temp, "theirs");
        ::rename(temp.constData(), gChangedPath.constData());
    }
}

// A run of `file` in which another program gives it its data fork at
// `point` (see giveTheFileItsDataFork): the file's data, its row's status
// and the log are those of a run that kept the data written.
void expectTheirDataKept(const QByteArray &root, const QByteArray &file, const char *point,
                         bool inPlace, QString (*run)(const QByteArray &), const ScopedLog &log)
{
    gChangedPath = file;
    gWriteAt = point;
    gWriteInPlace = inPlace;
    forks::setWritePointHook(&giveTheFileItsDataFork);
    const QString status = run(file);
    forks::setWritePointHook(nullptr);
    EXPECT_EQ(status, "√");
    EXPECT_EQ(testfiles::readFile(file), "theirs");
    EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

// Data that someone else writes into the file while the writer works is
// kept; the file, examined once more as it now is, is complete.
TEST_F(DataForkWrite, DataWrittenMeanwhileIsKept)
{
    makeClipping();
    expectTheirDataKept(root, path, cfstream::kReplacementSynced, true, statusOfARun, log);
}

// A data fork written after the examination saw it empty, before the
// writer opened the file, is not replaced: only the file examined is, and
// nothing is logged. The file, examined once more, is complete.
TEST_F(DataForkWrite, DataWrittenBeforeTheWriterOpensIsKept)
{
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced");
        QTemporaryDir caseDir;
        root = QFile::encodeName(caseDir.path());
        path = root + "/Note.textClipping";
        makeClipping();
        const ScopedLog caseLog;
        expectTheirDataKept(root, path, MainWinEngine::kDataForkWritePoint, inPlace, statusOfARun,
                            caseLog);
    }
}

// The data fork written is byte for byte what the writer always wrote, and
// the file keeps its permissions and resource fork.
TEST_F(DataForkWrite, WrittenBytesModeAndResourceFork)
{
    ASSERT_TRUE(
        classic::build(root, {{"Note.textClipping", "", kClippingRsrc, std::nullopt, 0640}}));
    QByteArray fork;
    ASSERT_EQ(forks::readResourceFork(path, fork), forks::Status::Ok);
    expectRepairedByARun();
    EXPECT_EQ(testfiles::permissions(path), 0640u);
    QByteArray forkAfter;
    ASSERT_EQ(forks::readResourceFork(path, forkAfter), forks::Status::Ok);
    EXPECT_EQ(forkAfter, fork);
    EXPECT_EQ(log.lines(), QList<QByteArray>{"Add data fork to '" + path + "'"});
}

} // namespace

namespace {

// With no free inode left on the folder's volume the writer cannot make its
// temporary file: the row gives the system's reason, not "not writable".
TEST_F(DataForkWrite, FolderWithoutFreeInodesGivesTheSystemsReason)
{
    const QByteArray point = QFile::encodeName(dir.path()) + "/small";
    ASSERT_EQ(::mkdir(point.constData(), 0755), 0);
    // Three inodes: the volume's root, the clipping and its companion.
    if (::mount("tarvelo-test", point.constData(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0)
        TARVELO_SKIP_UNLESS(std::string("the system refuses to mount a small tmpfs here: ") +
                            std::strerror(errno));
    const auto unmount = qScopeGuard([&] { ::umount2(point.constData(), MNT_DETACH); });
    root = point;
    path = root + "/Note.textClipping";
    makeClipping();
    EXPECT_EQ(statusOfARun(),
              QStringLiteral("error: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(testfiles::readFile(path), QByteArray(""));
    EXPECT_TRUE(log.lines().isEmpty());
}

QByteArray gLockedFolder;
std::atomic<bool> gCheckReached{false};
std::atomic<bool> gLockFreeThere{false};

void tryTheFolderLock(const char *point)
{
    if (std::strcmp(point, cfstream::kReplacementChecked) != 0)
        return;
    gCheckReached = true;
    UniqueFd held;
    gLockFreeThere = forks::FolderLock::tryLock(gLockedFolder, held);
}

// The writer checks that the file is still the one it opened and renames
// its replacement over it with the folder's lock held from the check to the
// rename, so no other writer of this program replaces the file in between.
TEST_F(DataForkWrite, FolderLockIsHeldFromTheCheckToTheRename)
{
    makeClipping();
    gLockedFolder = root;
    forks::setWritePointHook(&tryTheFolderLock);
    const QString status = statusOfARun();
    forks::setWritePointHook(nullptr);
    EXPECT_EQ(status, "√ (updated)");
    EXPECT_TRUE(gCheckReached);
    EXPECT_FALSE(gLockFreeThere);
}

} // namespace
