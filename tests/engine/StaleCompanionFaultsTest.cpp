// Stale companions are judged from the whole listing of their folder: a
// listing that ends in an error is no listing, and nothing is removed on it.
// A leftover (companion or temporary file) that cannot be removed is told.
#include "EngineHarness.h"
#include "forks/ForkStore.h"
#include "forks/WriteTemporaries.h"
#include "framework/CompanionNames.h"
#include "support/AppleDoubleFixture.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

using syscallfaults::Call;

// Files "aN" and "aN.jpg" whose companions hold the same bytes (as a copy
// of a file's companion would): neither companion is stale. Sixteen pairs,
// so that in whatever order the folder lists its names, a listing cut
// short leaves out some data file while its companion and the twin are in.
constexpr int kPairs = 16;

bool buildFolder(const QByteArray &root)
{
    const QByteArray companion = fixture::companion({{9, QByteArray(32, 'F')}, {2, "fork"}});
    for (int i = 0; i < kPairs; ++i) {
        const QByteArray stem = root + "/a" + QByteArray::number(i);
        for (const QByteArray &name : {stem, stem + ".jpg"}) {
            if (!testfiles::writeFile(name, "data") ||
                !testfiles::writeFile(forks::companionPath(name), companion))
                return false;
        }
    }
    // A companion whose file is gone (and has no twin): the folder is
    // looked at for stale companions, and this one stays.
    return testfiles::writeFile(root + "/._gone", companion + "other");
}

// The removal runs on a thread of its own: failures are injected there.
std::vector<QByteArray> removeStale(const QByteArray &root)
{
    std::vector<QByteArray> removed;
    std::thread([&] { removed = companionnames::removeStaleCompanions(root); }).join();
    return removed;
}

TEST(StaleCompanionFaults, AListingCutShortByAnErrorRemovesNothing)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(buildFolder(root));
    const QList<QByteArray> names = testfiles::namesIn(root);
    // Two listings (one before taking the folder's lock, one under it), each
    // of every entry, "." and "..", and the call that finds the end.
    const int calls = 2 * (int(names.size()) + 3);
    for (int occurrence = 1; occurrence <= calls; ++occurrence) {
        SCOPED_TRACE("readdir #" + std::to_string(occurrence));
        syscallfaults::arm({Call::ReadDir, occurrence, EIO});
        const std::vector<QByteArray> removed = removeStale(root);
        syscallfaults::disarm();
        EXPECT_TRUE(removed.empty()) << removed.front().constData();
        ASSERT_EQ(testfiles::namesIn(root), names);
    }
}

// A leftover companion that cannot be removed (a mount point, no
// permission) is logged with why, once a run however often the run looks
// at its folder (here for the folder and for a file queued in it), and
// again by the window's next run; a later run removes it and logs that.
TEST(StaleCompanionFaults, ALeftoverThatCannotBeRemovedIsLoggedOnceARun)
{
    const ScopedLog log;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray file = root + "/photo2.jpg";
    const QByteArray leftover = root + "/._photo2";
    ASSERT_TRUE(testfiles::writeFile(file, "\xff\xd8\xff"));
    ASSERT_TRUE(testfiles::writeFile(forks::companionPath(file),
                                     fixture::companion({{9, QByteArray(32, 'F')}})));
    // The duplicate name a rename stopped after moving the file leaves.
    ASSERT_EQ(::link(forks::companionPath(file).constData(), leftover.constData()), 0);

    const QByteArray told =
        "Could not remove leftover companion '" + leftover + "': Operation not permitted";
    syscallfaults::arm({Call::Unlink, 1, EPERM, "/._photo2"}, {Call::Unlink, 2, EPERM});
    {
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(root);
        window.queue(file);
        ASSERT_TRUE(window.runToEnd());
        const int tries = syscallfaults::calls(Call::Unlink);
        EXPECT_EQ(tries, 2) << "each look at the folder tries it";
        EXPECT_EQ(log.lines(), QList<QByteArray>{told});

        syscallfaults::arm({Call::Unlink, 1, EPERM, "/._photo2"});
        window.ticksThatSawFinished = 0;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
    }
    syscallfaults::disarm();
    EXPECT_TRUE(testfiles::exists(leftover));
    EXPECT_EQ(log.lines(), (QList<QByteArray>{told, told}));

    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    EXPECT_FALSE(testfiles::exists(leftover));
    EXPECT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines().value(2), "Remove leftover companion '" + leftover + "'");
}

// A killed writer's temporary that cannot be looked at or removed (a mount
// point, a read-only volume, an I/O error) is logged with why, once a run
// however often the run looks at its folder; a later run removes it and
// logs that.
TEST(StaleCompanionFaults, ALeftoverTemporaryThatCannotBeRemovedIsLoggedOnceARun)
{
    const char kName[] = ".tarvelo-fork-Lft0v3";
    static_assert(sizeof kName == sizeof forks::writetemp::kCompanionPrefix + 6);
    const struct {
        Call call;
        int error;
        QByteArray reason;
    } cases[] = {
        {Call::Unlink, EBUSY, "Device or resource busy"},
        {Call::Unlink, EROFS, "Read-only file system"},
        {Call::Open, EIO, "Input/output error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(syscallfaults::nameOf(c.call) + std::string(" ") + c.reason.toStdString());
        const ScopedLog log;
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray file = root + "/photo2.jpg";
        const QByteArray leftover = root + '/' + kName;
        ASSERT_TRUE(testfiles::writeFile(file, "\xff\xd8\xff"));
        ASSERT_TRUE(testfiles::writeFile(leftover, fixture::companion({{9, QByteArray(32, 'F')}})));

        syscallfaults::arm({c.call, 1, c.error, kName}, {c.call, 2, c.error});
        {
            HeadlessWindow window;
            window.updateChk = true;
            window.queue(root);
            window.queue(file);
            ASSERT_TRUE(window.runToEnd());
        }
        const int tries = syscallfaults::calls(c.call);
        syscallfaults::disarm();
        EXPECT_EQ(tries, 2) << "each look at the folder tries it";
        EXPECT_TRUE(testfiles::exists(leftover));
        EXPECT_EQ(log.lines(), QList<QByteArray>{"Could not remove leftover temporary file '" +
                                                 leftover + "': " + c.reason});

        HeadlessWindow window;
        window.updateChk = true;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        EXPECT_FALSE(testfiles::exists(leftover));
        EXPECT_EQ(log.lines().size(), 2);
        EXPECT_EQ(log.lines().value(1), "Remove leftover temporary file '" + leftover + "'");
    }
}

} // namespace
