// Companions shaped to cost far more than their size, each at two sizes,
// walked with changes on: every file is listed "failed", its companion stays
// as it was, and the larger size costs no more than its share. CPU time is
// measured and capped in a child, never the clock.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/Needs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One descriptor per entry, then `body` bytes of data; `place(i)` gives
// entry i's id, offset and length, with `dataStart` where the data begins.
struct Descriptor {
    uint32_t id, offset, length;
};
template <class Place> QByteArray companionOf(int entries, int body, Place place)
{
    QByteArray out = fixture::companion({});
    out[24] = char(entries >> 8);
    out[25] = char(entries);
    const uint32_t dataStart = 26 + 12 * uint32_t(entries);
    for (int i = 0; i < entries; ++i) {
        const Descriptor d = place(i, dataStart);
        fixture::appendU32(out, d.id);
        fixture::appendU32(out, d.offset);
        fixture::appendU32(out, d.length);
    }
    out.append(QByteArray(body, 'b'));
    return out;
}

constexpr int kBody = 64 * 1024 - 64;

struct Shape {
    const char *name;
    QByteArray (*make)(int entries);
};

const Shape kShapes[] = {
    // Every entry over one body: each loaded on its own, entries times the
    // body in memory.
    {"shared body",
     [](int n) {
         return companionOf(n, kBody, [](int i, uint32_t start) {
             return Descriptor{uint32_t(i + 1), start, kBody};
         });
     }},
    // Entries a byte apart, each nearly the whole body.
    {"overlapping entries",
     [](int n) {
         return companionOf(n, kBody, [n](int i, uint32_t start) {
             return Descriptor{uint32_t(i + 1), start + uint32_t(i), uint32_t(kBody - n)};
         });
     }},
    // Empty entries: nothing loaded, but every id compared with every other.
    {"huge count",
     [](int n) {
         return companionOf(n, 0, [](int i, uint32_t) {
             return Descriptor{uint32_t(i + 1), 0, 0};
         });
     }},
    // Small entries one after another, the last past the end of the file.
    {"entry past end",
     [](int n) {
         return companionOf(n, 4 * n, [n](int i, uint32_t start) {
             return Descriptor{uint32_t(i + 1), start + 4 * uint32_t(i), i == n - 1 ? 8u : 4u};
         });
     }},
};

// The entry counts: the larger is 64 times the smaller, the most the
// format's 16-bit count allows.
constexpr int kSmall = 1024;
constexpr int kLarge = 65535;

// A text file, a location and a clipping (both repaired from their data
// forks when their companion is accepted).
const char *const kNames[] = {"Note.txt", "Place.webloc", "Clip.textClipping"};

QByteArray dataFor(const QByteArray &name)
{
    if (name.endsWith(".webloc"))
        return classic::xmlPlist("<dict><key>URL</key><string>http://example.com/</string></dict>");
    if (name.endsWith(".textClipping"))
        return classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                 "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    return "plain text\n";
}

double cpuSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(HostileCompanions, EachShapeIsRefusedAtACostLinearInItsSize)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        std::vector<QByteArray> folders;
        std::vector<std::pair<QByteArray, QByteArray>> companions; // path, bytes
        for (const int entries : {kSmall, kLarge}) {
            const QByteArray folder = base + '/' + QByteArray(shape.name).replace(' ', '-') + '-' +
                                      QByteArray::number(entries);
            ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
            const QByteArray bytes = shape.make(entries);
            for (const char *name : kNames) {
                const QByteArray path = folder + '/' + name;
                ASSERT_TRUE(testfiles::writeFile(path, dataFor(name)));
                ASSERT_TRUE(testfiles::writeFile(forks::companionPath(path), bytes));
                companions.emplace_back(forks::companionPath(path), bytes);
            }
            folders.push_back(folder);
        }

        const ScopedLog log;
        // Linear work on the larger takes no more than runs on the smaller
        // as many times as it is larger (63), with room to spare (4 times).
        // The first run warms the caches and is not counted.
        const int status = childprocess::runCapped(rlim_t(3) << 30, 60, [&] {
            constexpr int kTimes = kLarge / kSmall;
            double spent[2] = {};
            for (size_t i = 0; i < folders.size(); ++i) {
                for (int run = 0; run < (i == 0 ? kTimes + 1 : 1); ++run) {
                    HeadlessWindow window;
                    window.updateChk = true;
                    window.queue(folders[i], MainWinEngine::kFlagUpdate);
                    const double before = cpuSeconds();
                    if (!window.runToEnd())
                        return 1;
                    if (i > 0 || run > 0)
                        spent[i] += cpuSeconds() - before;
                    if (window.listed.size() != std::size(kNames))
                        return 2;
                    for (const ProcessingResultPtr &r : window.listed)
                        if (r->status != QStringLiteral("failed (damaged companion)") || r->updated)
                            return 3;
                }
            }
            return spent[1] <= 4 * spent[0] ? 0 : 4;
        });
        EXPECT_EQ(status, 0) << "1: run did not end, 2: not every file listed, 3: not listed "
                                "\"failed (damaged companion)\", 4: cost grew faster than the "
                                "size, -1: past a cap";
        for (const auto &[path, bytes] : companions)
            EXPECT_EQ(testfiles::readFile(path), bytes) << path.constData();
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

} // namespace

namespace {

// A clipping whose fork costs 60 MiB to read, under a cap that leaves less
// room: the repair that reads it runs out of memory. The file is listed
// "failed" and the walk goes on.
TEST(HostileCompanions, OutOfMemoryInTheWalkFailsThatFileAlone)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/drop";
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    const QByteArray big = root + "/Big fork.textClipping";
    const QByteArray next = root + "/Clip data.textClipping";
    ASSERT_TRUE(testfiles::writeFile(big, ""));
    ASSERT_TRUE(fixture::writeLargeForkCompanion(forks::companionPath(big), 60 << 20));
    ASSERT_TRUE(testfiles::writeFile(next, dataFor("Clip.textClipping")));

    const ScopedLog log;
    const int status = childprocess::run([&] {
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(root, MainWinEngine::kFlagUpdate);
        if (!childprocess::limitAddressSpaceToHeadroom(40 << 20))
            return 90;
        if (!window.runToEnd())
            return 1;
        const ProcessingResult *failed = window.resultFor(big);
        if (!failed || failed->status != QStringLiteral("failed"))
            return 2;
        const ProcessingResult *repaired = window.resultFor(next);
        return repaired && repaired->status == QStringLiteral("√ (updated)") ? 0 : 3;
    });
    if (status == 90)
        TARVELO_NEEDS_BUILD(!childprocess::kSanitized,
                            "the sanitizers cannot cap the address space");
    EXPECT_EQ(status, 0) << "1: run did not end, 2: not listed \"failed\", 3: next file not "
                            "repaired, -1: the program ended";
}

} // namespace

namespace {

// What a repair does with a companion it may read but does not wholly own,
// each shape at two sizes where size matters, run twice with changes on:
// a Finder-info entry of tens of megabytes to gigabytes that is mostly
// hole is carried with its holes; a companion with as many entries as one
// may hold gets no 33rd (the change fails in words, and the next run reads
// the companion as before); one with room for it takes it.
struct RepairShape {
    const char *name;
    std::function<bool(const QByteArray &companion)> write;
    QString firstRun, secondRun; // the location's row in each run
    int64_t sizeOnDisk;          // most the companion may take, 0: unchecked
    bool unchanged;              // the companion keeps its bytes
};

TEST(HostileCompanions, RepairsWriteOnlyCompanionsTheReaderTakesWithTheirHoles)
{
    const QByteArray end = "not the program's bytes";
    const auto sparse = [&](int64_t length) {
        return [length, end](const QByteArray &companion) {
            return fixture::writeSparseFinderInfoCompanion(
                companion, fixture::finderInfo("ilht", "MACS"), length, end);
        };
    };
    const auto entries = [](int count) {
        return [count](const QByteArray &companion) {
            return testfiles::writeFile(companion, fixture::companionOfEntries(count));
        };
    };
    const QString updated = QStringLiteral("\u221a (updated)");
    const QString done = QStringLiteral("\u221a");
    const QString full = QStringLiteral("failed (companion full)");
    const RepairShape shapes[] = {
        {"sparse Finder info 64 MiB", sparse(64 << 20), updated, done, 1 << 20, false},
        {"sparse Finder info 3 GiB", sparse(int64_t(3) << 30), updated, done, 1 << 20, false},
        {"32 entries", entries(32), full, full, 0, true},
        {"31 entries", entries(31), updated, done, 0, false},
    };
    QTemporaryDir dir;
    for (const RepairShape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QByteArray folder =
            QFile::encodeName(dir.path()) + '/' + QByteArray(shape.name).replace(' ', '-');
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        const QByteArray path = folder + "/Place.webloc";
        const QByteArray companion = forks::companionPath(path);
        ASSERT_TRUE(testfiles::writeFile(path, dataFor("Place.webloc")));
        ASSERT_TRUE(shape.write(companion));
        const QByteArray before = shape.unchanged ? testfiles::readFile(companion) : QByteArray();

        const ScopedLog log;
        EXPECT_TRUE(childprocess::checkCapped([&] {
            for (const QString &row : {shape.firstRun, shape.secondRun}) {
                HeadlessWindow window;
                window.updateChk = true;
                window.queue(folder, MainWinEngine::kFlagUpdate);
                ASSERT_TRUE(window.runToEnd());
                const ProcessingResult *result = window.resultFor(path);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->status, row);
            }
        }));
        forks::appledouble::Companion read;
        EXPECT_EQ(forks::readCompanion(path, read), forks::Status::Ok);
        struct stat st {};
        ASSERT_EQ(::stat(companion.constData(), &st), 0);
        if (shape.sizeOnDisk > 0) {
            EXPECT_LT(st.st_blocks * 512, shape.sizeOnDisk);
            const forks::appledouble::Entry *info = read.find(forks::kEntryFinderInfo);
            ASSERT_NE(info, nullptr);
            QByteArray tail(end.size(), '\0');
            const int fd = ::open(companion.constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pread(fd, tail.data(), size_t(tail.size()),
                              off_t(info->originalOffset + info->length() - end.size())),
                      end.size());
            ::close(fd);
            EXPECT_EQ(tail, end);
        }
        if (shape.unchanged)
            EXPECT_EQ(testfiles::readFile(companion), before);
        else
            EXPECT_NE(read.find(forks::kEntryResourceFork), nullptr);
    }
}

} // namespace
