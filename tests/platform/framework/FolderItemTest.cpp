#include "framework/FolderItem.h"

#include "framework/CompanionNames.h"

#include "forks/ExaminationCache.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/ImmutableFile.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testfiles::exists;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

class FolderItemTree : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    QByteArray path(const QByteArray &name) const
    {
        return QFile::encodeName(mDir.path()) + '/' + name;
    }
    FolderItem root() const { return FolderItem(QFile::encodeName(mDir.path())); }
    // A file and, when `fork` is given, its companion holding that fork.
    void makeFile(const QByteArray &name, const QByteArray &data = "data",
                  const QByteArray &fork = QByteArray())
    {
        ASSERT_TRUE(writeFile(path(name), data));
        if (!fork.isNull()) {
            ASSERT_EQ(forks::writeResourceFork(path(name), fork), forks::Status::Ok);
        }
    }

    QTemporaryDir mDir;
};

std::vector<QByteArray> childNames(const FolderItem &folder)
{
    std::vector<QByteArray> names;
    for (int i = 1; i <= folder.Count(); ++i)
        names.push_back(folder.TrueItem(i)->Name());
    return names;
}

} // namespace

TEST(FolderItemPaths, NamesAndExtensions)
{
    struct Case {
        QByteArray path, name, extension;
    };
    const Case cases[] = {
        {"/a/b.txt", "b.txt", "txt"},
        {"/a/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/a/.profile", ".profile", ""},
        {"/a/noext", "noext", ""},
        {"/a/trailing.", "trailing.", ""},
        {"/a/folder.app/", "folder.app", "app"},
        {"/a/caf\xe9.t\xff", "caf\xe9.t\xff", "t\xff"},
        {"/", "/", ""},
    };
    for (const Case &c : cases) {
        const FolderItem item(c.path);
        EXPECT_EQ(item.Name(), c.name) << c.path.constData();
        EXPECT_EQ(item.NameExtension(), c.extension) << c.path.constData();
    }
    EXPECT_EQ(FolderItem("/a/caf\xc3\xa9").DisplayName(), QStringLiteral("café"));
    EXPECT_EQ(FolderItem("/a/caf\xe9").DisplayName(), QStringLiteral("caf\uFFFD"));
}

TEST(FolderItemPaths, ParentChain)
{
    EXPECT_EQ(FolderItem("/a/b/c").Parent()->NativePath(), "/a/b");
    EXPECT_EQ(FolderItem("/a").Parent()->NativePath(), "/");
    EXPECT_EQ(FolderItem("/").Parent(), nullptr);
    EXPECT_EQ(FolderItem("/").TrueChild("x")->NativePath(), "/x");
    EXPECT_EQ(FolderItem("/a").TrueChild("x/y"), nullptr);
    EXPECT_EQ(FolderItem("/a").TrueChild(".."), nullptr);
    EXPECT_EQ(FolderItem::fromNativePath(""), nullptr);
}

TEST(FolderItemPaths, UrlsKeepPathBytes)
{
    const QByteArray path = "/tmp/x y/caf\xe9#1%";
    const FolderItem item(path);
    EXPECT_EQ(item.URLPath(), QStringLiteral("file:///tmp/x%20y/caf%E9%231%25"));
    ASSERT_TRUE(FolderItem::fromURL(item.URLPath()));
    EXPECT_EQ(FolderItem::fromURL(item.URLPath())->NativePath(), path);

    EXPECT_EQ(FolderItem::fromURL("file://localhost/a/b")->NativePath(), "/a/b");
    EXPECT_EQ(FolderItem::fromURL("file:///a/folder/")->NativePath(), "/a/folder");
    EXPECT_EQ(FolderItem::fromURL("http://example.com/a"), nullptr);
    EXPECT_EQ(FolderItem::fromURL("file://otherhost/a"), nullptr);
    EXPECT_EQ(FolderItem::fromURL("/a/b"), nullptr);
}

TEST(FolderItemPaths, ShellPathQuotesWhenNeeded)
{
    EXPECT_EQ(FolderItem("/a/b-c_d.txt").ShellPath(), QStringLiteral("/a/b-c_d.txt"));
    EXPECT_EQ(FolderItem("/a/it's $HOME").ShellPath(), QStringLiteral("'/a/it'\\''s $HOME'"));
}

TEST(FolderItemErrors, ErrnoMapping)
{
    const std::pair<int, int> cases[] = {
        {EACCES, -5000},     {EPERM, -5000},  {EEXIST, -48}, {ENOENT, -43},
        {ENAMETOOLONG, -37}, {EXDEV, -EXDEV}, {EIO, -EIO},
    };
    for (const auto &[err, code] : cases)
        EXPECT_EQ(FolderItem::errorCodeForErrno(err), code) << err;
}

TEST_F(FolderItemTree, ChildrenAreSortedByBytesWithCompanionsHidden)
{
    makeFile("b", "data", "fork of b"); // its companion ._b is hidden
    makeFile("a");
    makeFile("\xe9t\xe9");
    makeFile("._notacompanion", "plain text");
    makeFile(".hidden");
    ASSERT_EQ(::mkdir(path("dir").constData(), 0755), 0);

    const FolderItem folder = root();
    const std::vector<QByteArray> expected = {"._notacompanion", ".hidden", "a", "b", "dir",
                                              "\xe9t\xe9"};
    EXPECT_EQ(childNames(folder), expected);
    EXPECT_EQ(folder.TrueItem(0), nullptr);
    EXPECT_EQ(folder.TrueItem(int(expected.size()) + 1), nullptr);

    // The snapshot does not move while the folder changes underneath.
    ASSERT_TRUE(folder.TrueItem(3)->setName("a.txt"));
    makeFile("0new");
    EXPECT_EQ(folder.Count(), int(expected.size()));
    EXPECT_EQ(folder.TrueItem(4)->Name(), "b");
    EXPECT_EQ(root().Count(), int(expected.size()) + 1);
}

TEST_F(FolderItemTree, ListingTellsWhichChildrenHaveNoCompanion)
{
    makeFile("a");
    makeFile("b", "data", "fork of b");
    makeFile("c");
    makeFile("._c", "plain text"); // listed, so "c" may have a companion
    const uint64_t before = forks::changeCount();
    const FolderItem folder = root();
    ASSERT_EQ(childNames(folder), (std::vector<QByteArray>{"._c", "a", "b", "c"}));
    const uint64_t listedAt = folder.TrueItem(2)->CompanionAbsentSince();
    EXPECT_GE(listedAt, before);
    EXPECT_LE(listedAt, forks::changeCount());
    EXPECT_EQ(folder.TrueItem(1)->CompanionAbsentSince(), listedAt); // no "._._c"
    EXPECT_EQ(folder.TrueItem(3)->CompanionAbsentSince(), 0u);
    EXPECT_EQ(folder.TrueItem(4)->CompanionAbsentSince(), 0u);
    EXPECT_EQ(folder.Item(2)->CompanionAbsentSince(), 0u); // not from the snapshot
    EXPECT_EQ(FolderItem(path("a")).CompanionAbsentSince(), 0u);

    const FolderItemPtr a = folder.TrueItem(2);
    ASSERT_TRUE(a->setName("a2"));
    EXPECT_EQ(a->CompanionAbsentSince(), 0u);
    EXPECT_GT(forks::changeCount(), listedAt); // a rename is a change
}

TEST_F(FolderItemTree, CopiesTakeTheirOwnSnapshot)
{
    makeFile("a");
    FolderItem folder = root();
    EXPECT_EQ(folder.Count(), 1);
    makeFile("b");
    const FolderItem copy(folder);
    EXPECT_EQ(copy.Count(), 2);
    folder = FolderItem(path("a"));
    EXPECT_EQ(folder.Name(), "a");
    EXPECT_EQ(folder.Count(), 0);
}

TEST_F(FolderItemTree, FileQueries)
{
    makeFile("file", "12345");
    ASSERT_EQ(::mkdir(path("dir").constData(), 0755), 0);
    ASSERT_EQ(::symlink("dir", path("dirlink").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").constData()), 0);

    const FolderItem folder = root();
    const auto file = folder.TrueChild("file");
    EXPECT_EQ(file->Length(), 5);
    EXPECT_TRUE(file->Exists());
    EXPECT_FALSE(file->Directory());
    EXPECT_FALSE(file->Alias());
    EXPECT_EQ(folder.TrueChild("missing")->Length(), 0);
    EXPECT_FALSE(folder.TrueChild("missing")->Exists());
    EXPECT_EQ(folder.TrueChild("file")->Count(), 0);

    const auto link = folder.TrueChild("dirlink");
    EXPECT_TRUE(link->Alias());
    EXPECT_FALSE(link->Directory()); // never followed
    EXPECT_EQ(link->Count(), 0);
    EXPECT_TRUE(folder.Child("dirlink")->Directory()); // resolved
    EXPECT_EQ(folder.Child("dirlink")->Name(), "dir");
    EXPECT_TRUE(folder.TrueChild("dangling")->Exists());
    EXPECT_EQ(folder.Child("dangling")->Name(), "dangling");
    EXPECT_TRUE(folder.TrueChild("dir")->URLPath().endsWith(QLatin1Char('/')));
}

TEST_F(FolderItemTree, ItemResolvesAliasesTrueItemDoesNot)
{
    makeFile("target");
    ASSERT_EQ(::symlink("target", path("link").constData()), 0);
    const FolderItem folder = root();
    ASSERT_EQ(childNames(folder), (std::vector<QByteArray>{"link", "target"}));
    EXPECT_EQ(folder.TrueItem(1)->Name(), "link");
    EXPECT_EQ(folder.Item(1)->Name(), "target");
    EXPECT_FALSE(folder.Item(1)->Alias());
}

// Finder flags count for regular files only: a folder whose companion
// says alias or has-bundle is neither; a bundle is told by its name.
TEST_F(FolderItemTree, FinderFlagsMakeAliasesAndBundles)
{
    makeFile("alias file");
    makeFile("file.app");
    for (const char *name :
         {"App.app", "Lib.FRAMEWORK", "Doc.rtfd", "Plain", "Flagged", "Alias-flagged", "Both"})
        ASSERT_EQ(::mkdir(path(name).constData(), 0755), 0);
    const std::pair<const char *, uint16_t> flagged[] = {
        {"alias file", forks::kIsAlias},
        {"Flagged", forks::kHasBundle},
        {"Alias-flagged", forks::kIsAlias},
        {"Both", forks::kIsAlias | forks::kHasBundle | forks::kIsInvisible},
    };
    for (const auto &[name, flags] : flagged)
        ASSERT_EQ(forks::writeFinderInfo(path(name), fixture::finderInfo("fdrp", "MACS", flags)),
                  forks::Status::Ok)
            << name;
    struct Case {
        const char *name;
        bool alias, bundle;
    };
    const Case cases[] = {
        {"alias file", true, false},     {"App.app", false, true}, {"Lib.FRAMEWORK", false, true},
        {"Doc.rtfd", false, true},       {"Plain", false, false},  {"Flagged", false, false},
        {"Alias-flagged", false, false}, {"Both", false, false},   {"file.app", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(root().TrueChild(c.name)->Alias(), c.alias) << c.name;
        EXPECT_EQ(root().TrueChild(c.name)->IsBundle(), c.bundle) << c.name;
    }
}

TEST_F(FolderItemTree, RenameMovesTheCompanionToo)
{
    makeFile("clip", "data", "fork");
    FolderItem item(path("clip"));
    ASSERT_TRUE(item.setName("clip.textClipping"));
    EXPECT_EQ(item.LastErrorCode(), 0);
    EXPECT_EQ(item.NativePath(), path("clip.textClipping"));
    EXPECT_FALSE(exists(path("clip")));
    EXPECT_FALSE(exists(path("._clip")));
    QByteArray fork;
    EXPECT_EQ(forks::readResourceFork(item.NativePath(), fork), forks::Status::Ok);
    EXPECT_EQ(fork, "fork");
}

TEST_F(FolderItemTree, RenameKeepsNonUtf8Bytes)
{
    makeFile("\xe9t\xe9", "data", "fork");
    FolderItem item(path("\xe9t\xe9"));
    ASSERT_TRUE(item.setName("\xe9t\xe9.\xff"));
    EXPECT_TRUE(exists(path("\xe9t\xe9.\xff")));
    EXPECT_TRUE(exists(path("._\xe9t\xe9.\xff")));
    EXPECT_EQ(item.Name(), "\xe9t\xe9.\xff");
}

TEST_F(FolderItemTree, RenameNeverReplacesAndRollsBack)
{
    struct Case {
        const char *what;
        bool targetFile;      // "new" exists
        bool targetCompanion; // "._new" exists
        bool oldCompanion = true;
    };
    const Case cases[] = {
        {"target file exists", true, false},
        {"target and its companion exist", true, true},
        {"only the target's companion exists (file rename rolled back)", false, true},
        {"only the target's companion exists, the file has none", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir scratch;
        const QByteArray dir = QFile::encodeName(scratch.path());
        ASSERT_TRUE(writeFile(dir + "/old", "old data"));
        if (c.oldCompanion) {
            ASSERT_EQ(forks::writeResourceFork(dir + "/old", "old fork"), forks::Status::Ok);
        }
        const QByteArray oldCompanion = readFile(dir + "/._old");
        if (c.targetFile) {
            ASSERT_TRUE(writeFile(dir + "/new", "new data"));
        }
        if (c.targetCompanion) {
            ASSERT_TRUE(writeFile(dir + "/._new", fixture::companion({{2, "new fork"}})));
        }

        FolderItem item(dir + "/old");
        EXPECT_FALSE(item.setName("new"));
        EXPECT_EQ(item.LastErrorCode(), -48);
        EXPECT_EQ(item.NativePath(), dir + "/old");
        EXPECT_EQ(readFile(dir + "/old"), "old data");
        EXPECT_EQ(readFile(dir + "/._old"), oldCompanion);
        EXPECT_EQ(exists(dir + "/new"), c.targetFile);
        if (c.targetFile) {
            EXPECT_EQ(readFile(dir + "/new"), "new data");
        }
        if (c.targetCompanion) {
            EXPECT_EQ(readFile(dir + "/._new"), fixture::companion({{2, "new fork"}}));
        }
    }
}

TEST_F(FolderItemTree, RenameErrors)
{
    makeFile("file");
    makeFile("forked", "data", "fork");
    const QByteArray longest(NAME_MAX - 2, 'n');
    struct Case {
        QByteArray from, to;
        int code;
    };
    const Case cases[] = {
        {"missing", "other", -43},
        {"forked", QByteArray(NAME_MAX - 1, 'n'), -37}, // "._" + name too long
        {"forked", QByteArray(NAME_MAX, 'n'), -37},
        {"file", QByteArray(NAME_MAX + 1, 'n'), -37},
        {"file", "a/b", -37},
        {"file", "", -37},
        {"file", "..", -37},
    };
    for (const Case &c : cases) {
        FolderItem item(path(c.from));
        EXPECT_FALSE(item.setName(c.to)) << c.to.constData();
        EXPECT_EQ(item.LastErrorCode(), c.code) << c.to.constData();
    }
    EXPECT_TRUE(exists(path("file")));
    EXPECT_TRUE(exists(path("forked")));
    EXPECT_TRUE(exists(path("._forked")));

    FolderItem forked(path("forked"));
    EXPECT_TRUE(forked.setName(longest));
    EXPECT_TRUE(forked.setName(longest)); // same name: nothing to do
    EXPECT_TRUE(exists(path("._" + longest)));
    // Without a companion, only the file's own name must fit.
    FolderItem item(path("file"));
    EXPECT_TRUE(item.setName(QByteArray(NAME_MAX, 'f')));
    EXPECT_TRUE(exists(path(QByteArray(NAME_MAX, 'f'))));
}

TEST_F(FolderItemTree, RenameInImmutableFolderIsAccessDenied)
{
    ASSERT_EQ(::mkdir(path("locked").constData(), 0755), 0);
    makeFile("locked/file", "x");
    makeFile("locked/forked", "x", "fork");
    // Root too is refused by an immutable folder.
    const testfiles::ScopedImmutable locked(path("locked"));
    TARVELO_NEEDS(locked.isSet(), "this file system does not take the immutable attribute");
    for (const QByteArray name : {"file", "forked"}) {
        FolderItem item(path("locked/" + name));
        EXPECT_FALSE(item.setName(name + ".txt"));
        EXPECT_EQ(item.LastErrorCode(), -5000);
        EXPECT_EQ(item.NativePath(), path("locked/" + name));
    }
    EXPECT_EQ(childNames(FolderItem(path("locked"))), (std::vector<QByteArray>{"file", "forked"}));
    EXPECT_TRUE(exists(path("locked/._forked")));
}

namespace {

// Where the child process of a kill test dies.
const char *gKillAt = nullptr;

void killAtStep(const char *point)
{
    if (std::strcmp(point, gKillAt) == 0)
        ::raise(SIGKILL);
}

void stopAtStagedCompanion(const char *point)
{
    if (std::strcmp(point, companionnames::kCompanionStaged) == 0)
        ::raise(SIGSTOP);
}

void stopAtWrittenTemporary(const char *point)
{
    if (std::strcmp(point, forks::kCompanionTemporaryWritten) == 0)
        ::raise(SIGSTOP);
}

// Makes dir/old with the resource fork "fork" and renames it to
// dir/old.webloc in a child process that stops once the companion is
// staged: the stopped child's pid, or -1.
pid_t renameStoppedAtStagedCompanion(const QByteArray &dir, bool hardLinks)
{
    if (!writeFile(dir + "/old", "") ||
        forks::writeResourceFork(dir + "/old", "fork") != forks::Status::Ok)
        return -1;
    return childprocess::startStopped([&] {
        companionnames::setHardLinksDisabledForTesting(!hardLinks);
        forks::setWritePointHook(stopAtStagedCompanion);
        return FolderItem(dir + "/old").setName("old.webloc") ? 0 : 1;
    });
}

// Runs body once with hard links and once without (FAT, exFAT), each time
// in a fresh folder where a rename of "old" to "old.webloc" (its companion
// holding "fork") is stopped right after staging the companion.
void forEachStoppedRename(const std::function<void(const QByteArray &dir, pid_t renamer)> &body)
{
    for (const bool hardLinks : {true, false}) {
        SCOPED_TRACE(hardLinks ? "hard links" : "no hard links");
        QTemporaryDir scratch;
        const QByteArray dir = QFile::encodeName(scratch.path());
        const pid_t renamer = renameStoppedAtStagedCompanion(dir, hardLinks);
        ASSERT_GT(renamer, 0);
        body(dir, renamer);
        if (::testing::Test::IsSkipped())
            return;
    }
}

enum class LockWait { Waiting, Ended, Unobservable };

// In a child that waits for a folder's lock while the test holds it: the
// wait lasts until the test lets it go, however long a loaded machine takes
// to get there (the backstop ends it otherwise).
void waitForLocksWithoutBound()
{
    forks::FolderLock::setWaitBound(std::chrono::seconds(waits::kBackstopSeconds));
}

// Waits until the process `pid` waits for a folder lock another holds (it
// tries flock(2) and sleeps between tries), or has ended. Unobservable where
// /proc does not show its system call.
LockWait waitForLockWait(pid_t pid)
{
    const QString path = QStringLiteral("/proc/%1/syscall").arg(pid);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid)
            return LockWait::Ended;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return LockWait::Unobservable;
        const QByteArray call = file.readAll().split(' ').value(0);
        if (call.isEmpty())
            return LockWait::Unobservable;
        if (call == QByteArray::number(SYS_flock) || call == QByteArray::number(SYS_nanosleep) ||
            call == QByteArray::number(SYS_clock_nanosleep))
            return LockWait::Waiting;
        std::this_thread::yield();
    }
}

QByteArray forkOf(const QByteArray &path)
{
    QByteArray fork;
    return forks::readResourceFork(path, fork) == forks::Status::Ok ? fork : "(none)";
}

} // namespace

// A rename killed between any two of its steps leaves the file with its
// companion under one name; clearing the folder and renaming again ends as a
// rename that was never stopped. With hard links and without (FAT, exFAT).
TEST_F(FolderItemTree, RenameKilledBetweenStepsKeepsFileAndCompanionTogether)
{
    using companionnames::kCompanionStaged;
    for (const bool hardLinks : {true, false}) {
        for (const char *step : {kCompanionStaged, companionnames::kFileRenamed}) {
            SCOPED_TRACE(std::string(hardLinks ? "hard links, " : "no hard links, ") + step);
            QTemporaryDir scratch;
            const QByteArray dir = QFile::encodeName(scratch.path());
            ASSERT_TRUE(writeFile(dir + "/old", ""));
            ASSERT_EQ(forks::writeResourceFork(dir + "/old", "the only copy of the URL"),
                      forks::Status::Ok);

            gKillAt = step;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                companionnames::setHardLinksDisabledForTesting(!hardLinks);
                forks::setWritePointHook(killAtStep);
                FolderItem(dir + "/old").setName("old.webloc");
                ::_exit(0);
            }
            const std::optional<int> status = childprocess::waitStatus(child);
            ASSERT_TRUE(status);
            ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

            // The file is found under one name, with its companion.
            const QByteArray name = step == kCompanionStaged ? "old" : "old.webloc";
            EXPECT_EQ(childNames(FolderItem(dir)), std::vector<QByteArray>{name});
            EXPECT_EQ(forkOf(dir + '/' + name), "the only copy of the URL");

            // A rerun: the duplicate name goes, the rename ends.
            const QByteArray stale = step == kCompanionStaged ? "._old.webloc" : "._old";
            EXPECT_EQ(FolderItem(dir).RemoveStaleCompanions(),
                      std::vector<QByteArray>{dir + '/' + stale});
            EXPECT_TRUE(FolderItem(dir + '/' + name).setName("old.webloc"));
            EXPECT_EQ(testfiles::namesIn(dir), (QList<QByteArray>{"._old.webloc", "old.webloc"}));
            EXPECT_EQ(forkOf(dir + "/old.webloc"), "the only copy of the URL");
        }
    }
}

// Another process (a second instance, the xattr helper) writes the file's
// Finder info while a rename is between its steps: the write waits for the
// rename, so it is either refused (the file has moved) or kept with the
// file, never lost under the old companion name.
TEST_F(FolderItemTree, CompanionWrittenDuringARenameIsNotLost)
{
    forEachStoppedRename([](const QByteArray &dir, pid_t renamer) {
        const QByteArray info = fixture::finderInfo("ilht", "MACS");
        const pid_t writer = childprocess::start([&] {
            waitForLocksWithoutBound();
            return forks::writeFinderInfo(dir + "/old", info) == forks::Status::Ok ? 0 : 1;
        });
        // The writer either waits for the renamer's lock or, unlocked, ends
        // before the rename goes on.
        if (waitForLockWait(writer) == LockWait::Unobservable) {
            childprocess::signalChild(renamer, SIGKILL);
            childprocess::signalChild(writer, SIGKILL);
            childprocess::exitStatus(renamer);
            childprocess::exitStatus(writer);
            TARVELO_NEEDS(false, "/proc does not show what a process waits for");
        }
        childprocess::signalChild(renamer, SIGCONT);
        EXPECT_EQ(childprocess::exitStatus(renamer), 0);
        const bool written = childprocess::exitStatus(writer) == 0;

        QByteArray found;
        const forks::Status read = forks::readFinderInfo(dir + "/old.webloc", found);
        EXPECT_TRUE(!written || (read == forks::Status::Ok && found == info))
            << "a written Finder info was lost";
        EXPECT_EQ(forkOf(dir + "/old.webloc"), "fork");
        EXPECT_FALSE(exists(dir + "/._old"));
    });
}

// A program that takes no lock removes the staged companion name while a
// rename is between its steps: the old name, now the companion's only one,
// is not removed, so the forks are not lost.
TEST_F(FolderItemTree, OldCompanionNameGoesOnlyWhileTheNewOneHoldsIt)
{
    forEachStoppedRename([](const QByteArray &dir, pid_t renamer) {
        ASSERT_EQ(::unlink((dir + "/._old.webloc").constData()), 0);
        childprocess::signalChild(renamer, SIGCONT);
        childprocess::exitStatus(renamer);
        EXPECT_TRUE(testfiles::readFile(dir + "/._old").contains("fork"))
            << testfiles::namesIn(dir).join(' ').toStdString();
    });
}

// Another process clears leftover companions while a rename is between its
// steps: the staged companion is no leftover while the renamer holds the
// folder's lock, so the file ends with its companion.
TEST_F(FolderItemTree, LeftoverClearingSparesARenameInProgress)
{
    forEachStoppedRename([](const QByteArray &dir, pid_t renamer) {
        EXPECT_TRUE(FolderItem(dir).RemoveStaleCompanions().empty());
        childprocess::signalChild(renamer, SIGCONT);
        EXPECT_EQ(childprocess::exitStatus(renamer), 0);

        EXPECT_EQ(testfiles::namesIn(dir), (QList<QByteArray>{"._old.webloc", "old.webloc"}));
        EXPECT_EQ(forkOf(dir + "/old.webloc"), "fork");
    });
}

// A rename that begins while another process is creating the file's
// companion waits for that write and takes the new companion along.
TEST_F(FolderItemTree, RenameTakesAlongACompanionCreatedAsItBegins)
{
    QTemporaryDir scratch;
    const QByteArray dir = QFile::encodeName(scratch.path());
    ASSERT_TRUE(writeFile(dir + "/old", ""));
    const QByteArray info = fixture::finderInfo("ilht", "MACS");

    const pid_t writer = childprocess::startStopped([&] {
        forks::setWritePointHook(stopAtWrittenTemporary);
        return forks::writeFinderInfo(dir + "/old", info) == forks::Status::Ok ? 0 : 1;
    });
    ASSERT_GT(writer, 0);
    const pid_t renamer = childprocess::start([&] {
        waitForLocksWithoutBound();
        return FolderItem(dir + "/old").setName("old.webloc") ? 0 : 1;
    });
    const LockWait renamerWaits = waitForLockWait(renamer);
    childprocess::signalChild(writer, SIGCONT);
    EXPECT_EQ(childprocess::exitStatus(writer), 0);
    EXPECT_EQ(childprocess::exitStatus(renamer), 0);
    TARVELO_NEEDS(renamerWaits != LockWait::Unobservable,
                  "/proc does not show a process's system call here");
    ASSERT_EQ(renamerWaits, LockWait::Waiting);

    EXPECT_EQ(testfiles::namesIn(dir), (QList<QByteArray>{"._old.webloc", "old.webloc"}));
    QByteArray found;
    EXPECT_EQ(forks::readFinderInfo(dir + "/old.webloc", found), forks::Status::Ok);
    EXPECT_EQ(found, info);
}

// A second renamer (another program, or an instance on a volume without
// locks) moves the file and its companion while a rename is between staging
// and renaming: the stopped rename fails, and its roll-back leaves the
// staged companion name alone, which is now the companion's only one.
TEST_F(FolderItemTree, RollBackNeverRemovesTheCompanionsLastName)
{
    forEachStoppedRename([](const QByteArray &dir, pid_t renamer) {
        ASSERT_EQ(::rename((dir + "/old").constData(), (dir + "/old.webloc").constData()), 0);
        ASSERT_EQ(::unlink((dir + "/._old").constData()), 0);
        childprocess::signalChild(renamer, SIGCONT);
        EXPECT_EQ(childprocess::exitStatus(renamer), 1) << "the file had moved";
        EXPECT_EQ(testfiles::namesIn(dir), (QList<QByteArray>{"._old.webloc", "old.webloc"}));
        EXPECT_EQ(forkOf(dir + "/old.webloc"), "fork");
    });
}

// Where the folder cannot be locked (some network volumes), a rename that
// would move a companion is refused rather than raced; a file without one
// is renamed.
TEST_F(FolderItemTree, WithoutAFolderLockACompanionIsNotMoved)
{
    makeFile("site", "", "fork");
    makeFile("plain", "data", QByteArray());
    forks::FolderLock::setLocksRefusedForTesting(true);
    FolderItem site(path("site"));
    FolderItem plain(path("plain"));
    EXPECT_FALSE(site.setName("site.webloc"));
    EXPECT_EQ(site.LastErrorCode(), FolderItem::kFolderUnlockable);
    EXPECT_TRUE(plain.setName("plain.txt"));
    forks::FolderLock::setLocksRefusedForTesting(false);
    EXPECT_EQ(testfiles::namesIn(path("")), (QList<QByteArray>{"._site", "plain.txt", "site"}));
    EXPECT_EQ(forkOf(path("site")), "fork");
}

// Without the clean-up in between, a rename stopped after staging the
// companion takes up the staged name.
TEST_F(FolderItemTree, RenameAgainReusesTheStagedCompanion)
{
    makeFile("old", "", "fork");
    ASSERT_EQ(::link(path("._old").constData(), path("._old.txt").constData()), 0);
    FolderItem item(path("old"));
    ASSERT_TRUE(item.setName("old.txt"));
    EXPECT_EQ(testfiles::namesIn(path("")), (QList<QByteArray>{"._old.txt", "old.txt"}));
    EXPECT_EQ(forkOf(path("old.txt")), "fork");
}

// Only a companion whose bytes stay attached to another file is removed.
TEST_F(FolderItemTree, RemoveStaleCompanionsKeepsEveryOtherCompanion)
{
    makeFile("a.jpg", "a", "fork a");
    makeFile("b", "b", "fork b");
    makeFile("c", "c", "fork c");
    makeFile("e", "e", "fork e");
    const auto copy = [&](const QByteArray &from, const QByteArray &to) {
        ASSERT_TRUE(writeFile(path(to), readFile(path(from))));
    };
    copy("._a.jpg", "._a");     // a copy beside a.jpg: a stopped rename of a
    copy("._b", "._b.old.jpg"); // not one extension apart
    copy("._c", "._d");         // unrelated names
    ASSERT_EQ(::link(path("._e").constData(), path("._f").constData()), 0); // one file, two names
    ASSERT_TRUE(writeFile(path("._gone"), fixture::companion({{2, "forks of a removed file"}})));
    ASSERT_TRUE(writeFile(path("._x"), "not AppleDouble"));
    ASSERT_TRUE(writeFile(path("._y.txt"), readFile(path("._x"))));
    // One extension apart and of the same size, but holding other forks.
    makeFile("h.txt", "h", "fork h");
    QByteArray otherForks = readFile(path("._h.txt"));
    otherForks.back() = 'x';
    ASSERT_TRUE(writeFile(path("._h"), otherForks));

    EXPECT_EQ(root().RemoveStaleCompanions(), (std::vector<QByteArray>{path("._a"), path("._f")}));
    EXPECT_EQ(
        testfiles::namesIn(path("")),
        (QList<QByteArray>{"._a.jpg", "._b", "._b.old.jpg", "._c", "._d", "._e", "._gone", "._h",
                           "._h.txt", "._x", "._y.txt", "a.jpg", "b", "c", "e", "h.txt"}));
    EXPECT_TRUE(root().RemoveStaleCompanions().empty());
}

// A twin made by someone else is no twin: another user's orphan stays.
// In a sticky folder another user's orphan goes only where the run acts as
// each file's owner (a folder others may change), removed as that owner;
// in one only root may change, even root never removes it.
TEST_F(FolderItemTree, RemoveStaleCompanionsSparesOtherUsersFiles)
{
    TARVELO_NEEDS_OTHER_USER();
    constexpr uid_t kColleague = 65534;
    constexpr uid_t kAttacker = 65533;
    ASSERT_EQ(::chmod(path("").constData(), 0755), 0);
    for (const QByteArray folder : {"sticky", "plain"}) {
        SCOPED_TRACE(folder.constData());
        const QByteArray dir = path(folder);
        ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
        ASSERT_EQ(::chmod(dir.constData(), folder == "sticky" ? 01777 : 0777), 0);
        // The colleague's companion, whose file was removed elsewhere.
        const QByteArray orphan = dir + "/._report.pdf";
        ASSERT_TRUE(writeFile(orphan, fixture::companion({{2, "the colleague's fork"}})));
        ASSERT_EQ(::chown(orphan.constData(), kColleague, kColleague), 0);
        // The attacker gives it a twin: a file one extension apart and a
        // byte copy of the orphan as its companion.
        const int made = childprocess::run([&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 ||
                ::setuid(kAttacker) != 0)
                return 90;
            return writeFile(dir + "/report", "bait") &&
                           writeFile(dir + "/._report", readFile(orphan))
                       ? 0
                       : 1;
        });
        TARVELO_NEEDS(made != 90, "the system refuses to run the child as another user");
        ASSERT_EQ(made, 0);

        EXPECT_TRUE(FolderItem(dir).RemoveStaleCompanions().empty());
        EXPECT_TRUE(exists(orphan));
        // The same shape within one owner is a stopped rename: cleared, as
        // its owner, who may remove it in either folder.
        ASSERT_EQ(::chown(orphan.constData(), kAttacker, kAttacker), 0);
        EXPECT_EQ(FolderItem(dir).RemoveStaleCompanions(), std::vector{orphan});
    }
    // In a sticky folder root's own orphan with a twin of root's goes, and
    // another user's orphan with a twin of the same user goes as that user
    // where others may change the folder, and stays where only root may.
    for (const mode_t mode : {mode_t(01777), mode_t(01755)}) {
        SCOPED_TRACE(mode);
        const QByteArray dir = path(mode == 01777 ? "sticky2" : "sticky3");
        ASSERT_EQ(::mkdir(dir.constData(), mode), 0);
        ASSERT_EQ(::chmod(dir.constData(), mode), 0);
        ASSERT_TRUE(writeFile(dir + "/a.txt", "a"));
        ASSERT_TRUE(writeFile(dir + "/._a.txt", fixture::companion({{2, "fork"}})));
        ASSERT_TRUE(writeFile(dir + "/._a", readFile(dir + "/._a.txt")));
        ASSERT_TRUE(writeFile(dir + "/b.txt", "b"));
        ASSERT_TRUE(writeFile(dir + "/._b.txt", fixture::companion({{2, "fork b"}})));
        ASSERT_TRUE(writeFile(dir + "/._b", readFile(dir + "/._b.txt")));
        for (const char *name : {"/b.txt", "/._b.txt", "/._b"})
            ASSERT_EQ(::chown((dir + name).constData(), kColleague, kColleague), 0);
        const bool othersMayChange = mode == 01777;
        EXPECT_EQ(FolderItem(dir).RemoveStaleCompanions(),
                  othersMayChange ? (std::vector<QByteArray>{dir + "/._a", dir + "/._b"})
                                  : (std::vector<QByteArray>{dir + "/._a"}));
        EXPECT_EQ(exists(dir + "/._b"), !othersMayChange);
    }
    const QByteArray dir = path("sticky2");
    // The same through the one-file clearing a queued file gets.
    ASSERT_TRUE(writeFile(dir + "/c.txt", "c"));
    ASSERT_TRUE(writeFile(dir + "/._c.txt", fixture::companion({{2, "fork c"}})));
    ASSERT_TRUE(writeFile(dir + "/._c", readFile(dir + "/._c.txt")));
    ASSERT_EQ(::chown((dir + "/._c").constData(), kColleague, kColleague), 0);
    EXPECT_TRUE(FolderItem(dir + "/c.txt").RemoveStaleCompanions().empty());
    EXPECT_TRUE(exists(dir + "/._c"));
}

// A stale companion and its twin of gigabytes that are mostly hole are
// compared by the bytes they hold, not read through their holes (two
// sizes, the larger 128 GiB, under a CPU cap), and a stopped run ends the
// comparison and removes nothing.
TEST_F(FolderItemTree, SparseTwinsAreComparedByWhatTheyHoldAndStopEndsIt)
{
    const QByteArray head = fixture::companion({{2, "fork start"}});
    // `marks`: offset -> bytes written there; the rest is hole.
    const auto writeSparse = [&](const QByteArray &file, int64_t size,
                                 const std::map<int64_t, QByteArray> &marks) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::ftruncate(fd, off_t(size)) == 0 &&
                  ::pwrite(fd, head.constData(), size_t(head.size()), 0) == head.size();
        for (const auto &[at, bytes] : marks)
            ok = ok &&
                 ::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(at)) == bytes.size();
        return fd >= 0 && ::close(fd) == 0 && ok;
    };
    struct Case {
        const char *name;
        bool differs, stopped, removed;
    };
    const Case cases[] = {
        {"same", false, false, true},
        {"one byte apart", true, false, false},
        {"stopped", false, true, false},
    };
    for (const int64_t size : {int64_t(1) << 30, int64_t(128) << 30}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ' ' << size);
            const QByteArray dir = path(QByteArray(c.name).replace(' ', '-') + '-' +
                                        QByteArray::number(qlonglong(size)));
            ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
            ASSERT_TRUE(writeFile(dir + "/a.txt", "a"));
            const std::map<int64_t, QByteArray> marks = {{size / 2, "middle"}, {size - 3, "end"}};
            ASSERT_TRUE(writeSparse(dir + "/._a.txt", size, marks));
            std::map<int64_t, QByteArray> orphanMarks = marks;
            if (c.differs)
                orphanMarks[size / 4] = "x"; // data where the twin has a hole
            ASSERT_TRUE(writeSparse(dir + "/._a", size, orphanMarks));
            EXPECT_TRUE(childprocess::checkCapped([&] {
                const std::atomic<bool> stop{c.stopped};
                const forks::LockWaitStop run(stop);
                EXPECT_EQ(FolderItem(dir).RemoveStaleCompanions(),
                          c.removed ? std::vector<QByteArray>{dir + "/._a"}
                                    : std::vector<QByteArray>());
            }));
        }
    }
}

// Orphaned companions by the thousand (what a USB stick keeps of files
// removed elsewhere): each is judged against an index of its folder, never
// against every other companion. Two sizes, the larger ten times the
// smaller, in a child whose CPU time is measured and capped.
TEST_F(FolderItemTree, ManyOrphansCostTimeInProportion)
{
    const QByteArray bytes = fixture::companion({{2, "fork"}});
    const int sizes[] = {2000, 20000};
    for (const int orphans : sizes) {
        const QByteArray dir = path("orphans-" + QByteArray::number(orphans));
        ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
        for (int i = 0; i < orphans; ++i)
            ASSERT_TRUE(writeFile(dir + "/._gone " + QByteArray::number(i), bytes));
        ASSERT_TRUE(writeFile(dir + "/kept", "kept"));
        ASSERT_TRUE(writeFile(dir + "/._kept", bytes));
    }
    // The larger costs no more than ten looks at the smaller, with room to
    // spare (4 times); the first look warms the caches and is not counted.
    const int status = childprocess::runCapped(
        childprocess::kHostileAddressSpace, childprocess::kHostileCpuSeconds, [&] {
            double spent[2] = {};
            for (int i = 0; i < 2; ++i) {
                const QByteArray dir = path("orphans-" + QByteArray::number(sizes[i]));
                for (int look = 0; look < (i == 0 ? 11 : 1); ++look) {
                    struct rusage before {
                    }, after{};
                    ::getrusage(RUSAGE_SELF, &before);
                    if (!FolderItem(dir).RemoveStaleCompanions().empty())
                        return 1;
                    ::getrusage(RUSAGE_SELF, &after);
                    const auto seconds = [](const struct rusage &u) {
                        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
                    };
                    if (i > 0 || look > 0)
                        spent[i] += seconds(after) - seconds(before);
                }
            }
            return spent[1] <= 4 * spent[0] ? 0 : 2;
        });
    EXPECT_EQ(status, 0) << "1: an orphan removed, 2: cost grew faster than the count, "
                            "-1: past a cap";
}

TEST_F(FolderItemTree, NonCompanionDotUnderscoreFileStaysPut)
{
    makeFile("file");
    makeFile("._file", "not AppleDouble");
    FolderItem item(path("file"));
    ASSERT_TRUE(item.setName("renamed"));
    EXPECT_EQ(readFile(path("._file")), "not AppleDouble");
    EXPECT_FALSE(exists(path("._renamed")));
}

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QUrl url;
public slots:
    void open(const QUrl &u) { url = u; }
};

} // namespace

TEST_F(FolderItemTree, LaunchOpensTheFileUrl)
{
    makeFile("caf\xe9 1");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    EXPECT_TRUE(FolderItem(path("caf\xe9 1")).Launch());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(catcher.url.toEncoded().endsWith("/caf%E9%201"))
        << catcher.url.toEncoded().constData();
}

#include "FolderItemTest.moc"
