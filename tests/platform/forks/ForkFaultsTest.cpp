// A resource fork written over one whose start stayed in the companion
// (too long to load with its header), through failing reads: each read of
// the companion, at every occurrence, fails with an error, ends early, is
// short or is interrupted. The write either keeps the old fork's reserved
// bytes or writes nothing: a read that failed is never taken for a fork
// without them.
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/FaultVerdicts.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace forks;
using syscallfaults::Call;

namespace {

// Writes on another thread (the interposer counts only calls made by
// threads other than the arming one).
Status writeOnAnotherThread(const QByteArray &path, const QByteArray &fork)
{
    Status status = Status::IoError;
    std::thread worker([&] { status = writeResourceFork(path, fork, ReservedArea::KeepOld); });
    worker.join();
    return status;
}

TEST(ForkFaults, TheOldForksReservedBytesAreKeptOrNothingIsWritten)
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/document";
    const QByteArray companion = companionPath(file);
    ASSERT_TRUE(testfiles::writeFile(file, "data fork"));
    const QByteArray macBytes = "system and application bytes";
    const QByteArray oldFork = fixture::forkWithReserved(macBytes, QByteArray(100 * 1024, 'o'));
    const QByteArray before =
        fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}, {2, oldFork}});
    const QByteArray written = fixture::forkWithReserved(QByteArray(), "new data and map");
    const QByteArray expected = fixture::forkWithReserved(macBytes, "new data and map");

    ASSERT_TRUE(testfiles::writeFile(companion, before));
    syscallfaults::arm({Call::Read, 0, EIO, "._document"});
    ASSERT_EQ(writeOnAnotherThread(file, written), Status::Ok);
    const int reads = syscallfaults::calls(Call::Read);
    syscallfaults::disarm();
    ASSERT_GE(reads, 2) << "the header, then the old fork's start";
    QByteArray fork;
    ASSERT_EQ(readResourceFork(file, fork), Status::Ok);
    ASSERT_EQ(fork, expected);

    for (const int result : {EIO, 0, syscallfaults::kShortThenZero, syscallfaults::kShort, EINTR}) {
        for (int occurrence = 1; occurrence <= reads; ++occurrence) {
            SCOPED_TRACE(syscallfaults::describeFault(Call::Read, result, occurrence, reads));
            ASSERT_TRUE(testfiles::writeFile(companion, before));
            syscallfaults::arm({Call::Read, occurrence, result, "._document"});
            const Status status = writeOnAnotherThread(file, written);
            const bool fired = syscallfaults::fired();
            syscallfaults::disarm();
            EXPECT_TRUE(fired);
            if (syscallfaults::seenThrough(Call::Read, result)) {
                EXPECT_EQ(status, Status::Ok);
            }
            if (status == Status::Ok) {
                ASSERT_EQ(readResourceFork(file, fork), Status::Ok);
                EXPECT_EQ(fork, expected) << "the old fork's reserved bytes are lost";
            } else {
                EXPECT_TRUE(testfiles::readFile(companion) == before);
            }
            EXPECT_EQ(testfiles::namesIn(QFile::encodeName(dir.path())),
                      (QList<QByteArray>{"._document", "document"}));
        }
    }
}

} // namespace
