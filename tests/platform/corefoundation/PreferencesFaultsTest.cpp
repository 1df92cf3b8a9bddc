// The preferences file read through failing reads: each read the store
// makes of it, at every occurrence, fails with an error, ends early (a zero
// count, or half and then zero), is short or is interrupted. A read that
// ends before the file's size is no end of the file: the file is never
// taken for a damaged one and moved aside, no value it holds is lost, and
// a change is either written with them or waits for the next write.
#include "corefoundation/PreferencesStore.h"
#include "support/FaultVerdicts.h"
#include "support/SyscallFaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace plist;
using syscallfaults::Call;

namespace {

// Makes the store and a change on another thread (the interposer counts
// only calls made by threads other than the arming one). Whether the change
// was written.
bool changeOnAnotherThread(const QByteArray &path)
{
    bool written = false;
    std::thread worker([&] {
        prefs::DomainStore store(path);
        written = store.setValue("height", Node::makeInteger(480));
    });
    worker.join();
    return written;
}

TEST(PreferencesFaults, AReadThatEndsEarlyIsNoDamagedFile)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
    std::vector<QString> keys;
    {
        prefs::DomainStore store(path);
        ASSERT_TRUE(store.setValue("width", Node::makeInteger(640)));
        // Enough bytes that a read may end halfway.
        ASSERT_TRUE(store.setValue("notes", Node::makeString(QString(4000, u'n'))));
    }
    const QByteArray before = [&] {
        QFile f(QString::fromUtf8(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());

    syscallfaults::arm({Call::Read, 0, EIO, "app.plist"});
    ASSERT_TRUE(changeOnAnotherThread(path));
    const int reads = syscallfaults::calls(Call::Read);
    syscallfaults::disarm();
    ASSERT_GE(reads, 2) << "the store reads the file at its start and before it writes";

    for (const int result : {EIO, 0, syscallfaults::kShortThenZero, syscallfaults::kShort, EINTR}) {
        for (int occurrence = 1; occurrence <= reads; ++occurrence) {
            SCOPED_TRACE(syscallfaults::describeFault(Call::Read, result, occurrence, reads));
            ASSERT_TRUE(QFile::remove(QString::fromUtf8(path)) || !QFile::exists(path));
            {
                QFile f(QString::fromUtf8(path));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
            }
            syscallfaults::arm({Call::Read, occurrence, result, "app.plist"});
            const bool written = changeOnAnotherThread(path);
            const bool fired = syscallfaults::fired();
            syscallfaults::disarm();
            EXPECT_TRUE(fired);
            EXPECT_FALSE(QFile::exists(path + ".bad")) << "moved aside as damaged";
            if (syscallfaults::seenThrough(Call::Read, result)) {
                EXPECT_TRUE(written);
            }
            const prefs::DomainStore again(path);
            ASSERT_TRUE(again.value("width"));
            EXPECT_EQ(again.value("width")->integer, 640);
            ASSERT_TRUE(again.value("notes"));
            EXPECT_EQ(again.value("notes")->string.size(), 4000);
            EXPECT_EQ(again.value("height") != nullptr, written);
            QFile::remove(path + ".bad");
        }
    }
}

} // namespace
