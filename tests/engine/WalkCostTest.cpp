// What the walk costs per file, counted in system calls rather than timed:
// the looks it takes at each file do not grow with the depth of the folder
// the file is in.
#include "EngineHarness.h"
#include "support/SyscallFaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using syscallfaults::Call;

// Every kind of look at a file or folder (stat, lstat, fstat, fstatat) and
// every readlink, made by the run's worker.
struct Looks {
    int stats = 0;
    int readlinks = 0;
};

// Runs over `root` with changes on or off and counts the worker's looks.
Looks countLooks(const QByteArray &root, bool update)
{
    HeadlessWindow window;
    window.updateChk = update;
    window.queue(root);
    syscallfaults::arm({Call::Stat, 0});
    const bool ended = window.runToEnd();
    Looks looks;
    looks.stats = syscallfaults::calls(Call::Stat) + syscallfaults::calls(Call::StatAt) +
                  syscallfaults::calls(Call::FullStat) + syscallfaults::calls(Call::Fstat);
    looks.readlinks = syscallfaults::calls(Call::ReadLink);
    syscallfaults::disarm();
    EXPECT_TRUE(ended);
    return looks;
}

// A tree whose only files, `files` of them, are in a folder `depth`
// folders below the root.
QByteArray buildTree(const QTemporaryDir &dir, int depth, int files)
{
    QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray root = folder;
    for (int level = 0; level < depth; ++level) {
        folder += "/level " + QByteArray::number(level);
        if (!QDir().mkdir(QFile::decodeName(folder)))
            return QByteArray();
    }
    for (int i = 0; i < files; ++i) {
        if (!testfiles::writeFile(folder + "/note " + QByteArray::number(i) + ".txt", "words\n"))
            return QByteArray();
    }
    return root;
}

TEST(WalkCost, LooksPerFileDoNotGrowWithDepth)
{
    constexpr int kFew = 10;
    constexpr int kMore = 40;
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "changes on" : "changes off");
        Looks perFile[2];
        int index = 0;
        for (const int depth : {1, 30}) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            QTemporaryDir few, more;
            const QByteArray fewRoot = buildTree(few, depth, kFew);
            const QByteArray moreRoot = buildTree(more, depth, kMore);
            ASSERT_FALSE(fewRoot.isEmpty());
            ASSERT_FALSE(moreRoot.isEmpty());
            const Looks a = countLooks(fewRoot, update);
            const Looks b = countLooks(moreRoot, update);
            // The files added are all that differs between the two runs.
            perFile[index].stats = (b.stats - a.stats) / (kMore - kFew);
            perFile[index].readlinks = (b.readlinks - a.readlinks) / (kMore - kFew);
            EXPECT_EQ((b.stats - a.stats) % (kMore - kFew), 0);
            ++index;
        }
        EXPECT_EQ(perFile[1].stats, perFile[0].stats)
            << "looks per file at depth 1: " << perFile[0].stats
            << ", at depth 30: " << perFile[1].stats;
        EXPECT_EQ(perFile[1].readlinks, perFile[0].readlinks);
        // One look at the file itself, and its companion's.
        EXPECT_LE(perFile[0].stats, 3);
    }
}

// A look that fails (fstatat of an entry, or readlink of a folder's name),
// at each of its occurrences in a run that describes files in batches,
// fails that look alone: the run ends, and each file listed has its own
// description, or a failure and none, never another file's.
TEST(WalkCost, EachFailedLookOfABatchedWalkFailsThatLookAlone)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::pair<const char *, QByteArray> files[] = {
        {"a report", "%PDF-1.4\n"},
        {"b notes", "plain words\n"},
        {"c picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"inner/deeper/d script", "#!/bin/sh\necho hi\n"},
        {"inner/deeper/e zipped", QByteArray("PK\x03\x04\x14\0\0\0", 8)},
    };
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + "/inner/deeper")));
    for (const auto &[name, bytes] : files)
        ASSERT_TRUE(testfiles::writeFile(root + '/' + name, bytes));
    const auto run = [&](const syscallfaults::Fault &fault, bool &fired) {
        HeadlessWindow window;
        window.queue(root);
        syscallfaults::arm(fault);
        const bool ended = window.runToEnd();
        fired = syscallfaults::fired();
        const int calls = syscallfaults::calls(fault.call);
        syscallfaults::disarm();
        EXPECT_TRUE(ended);
        std::map<QByteArray, QString> types;
        for (const auto &[name, bytes] : files) {
            if (const ProcessingResult *row = window.resultFor(root + '/' + name))
                types[name] = row->typeFromFileCmd + '|' + row->status;
        }
        return std::make_pair(calls, types);
    };
    for (const Call call : {Call::StatAt, Call::ReadLink}) {
        bool fired = false;
        const auto [calls, expected] = run({call, 0}, fired);
        ASSERT_EQ(expected.size(), std::size(files));
        ASSERT_GT(calls, 0) << syscallfaults::nameOf(call);
        std::fprintf(stderr, "%s: %d calls\n", syscallfaults::nameOf(call), calls);
        for (int occurrence = 1; occurrence <= calls; ++occurrence) {
            for (const int error : {EIO, EINTR, ENOENT}) {
                SCOPED_TRACE(std::string(syscallfaults::nameOf(call)) + " #" +
                             std::to_string(occurrence) + " " + std::strerror(error));
                const auto [_, types] = run({call, occurrence, error}, fired);
                EXPECT_TRUE(fired);
                for (const auto &[name, type] : types) {
                    const QString description = type.section(QLatin1Char('|'), 0, 0);
                    if (!description.isEmpty()) {
                        EXPECT_EQ(type, expected.at(name)) << name.constData();
                    }
                }
            }
        }
    }
}

} // namespace
