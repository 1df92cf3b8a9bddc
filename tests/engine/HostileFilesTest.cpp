// Hostile files in one run: each is listed "failed" without an exception,
// in bounded memory and time, nothing is written for it, and the run goes
// on to repair the next file. A file whose examination raises an exception
// is listed too.
#include "EngineHarness.h"
#include "app/SystemLog.h"
#include "cf/CFPropertyListIO.h"
#include "engine/EngineFiles.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/HostilePlists.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMiB = 1 << 20;

struct HostileFile {
    QByteArray name;
    QByteArray data;
    QByteArray fork;       // the whole resource fork; empty for none
    bool tooLarge = false; // listed "failed (too large)"
};

// A resource fork of one resource of ID 256.
QByteArray oneResource(const char *type, const QByteArray &bytes)
{
    return rsrcfixture::fork({{type, {{256, std::nullopt, bytes}}}});
}

// Larger than any data fork the program reads back.
const QByteArray kOverReadLimit(enginefiles::kMaxWholeFileRead + 1, 'T');

std::vector<HostileFile> hostileFiles()
{
    std::vector<HostileFile> files = {
        // 3000 types naming one MiB: 3 GB gathered if it were copied per type.
        {"Shared item.textClipping",
         {},
         rsrcfixture::sharedItemFork(3000, QByteArray(kMiB, 'S')),
         true},
        {"Long text.textClipping", {}, oneResource("TEXT", kOverReadLimit), true},
        {"Long address.webloc", {}, oneResource("url ", kOverReadLimit), true},
        {"Long data.textClipping", kOverReadLimit, {}, true},
        // Encoding the lone surrogate would write another URL.
        {"Lone surrogate.webloc",
         classic::binaryWebloc(QStringLiteral("http://host/a") + QChar(0xD800) +
                               QStringLiteral("b")),
         {}},
    };
    // The property lists built to cost more than their size, as the data
    // fork of a clipping and of an internet location.
    for (const hostile::HostilePlist &shape : hostile::hostilePlists())
        for (const char *extension : {".textClipping", ".webloc"})
            files.push_back({QByteArray(shape.name) + extension, shape.bytes, {}});
    return files;
}

bool writeFile(const QByteArray &root, const HostileFile &file)
{
    const QByteArray path = root + '/' + file.name;
    return testfiles::writeFile(path, file.data) &&
           (file.fork.isEmpty() || forks::writeResourceFork(path, file.fork) == forks::Status::Ok);
}

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/drop";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        next = root + "/Clip data.textClipping";
        ASSERT_TRUE(classic::build(
            root, {{"Clip data.textClipping",
                    classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                      "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>")}}));
    }

    QTemporaryDir dir;
    QByteArray root;
    QByteArray next;
};

TEST_F(HostileFiles, EachIsListedFailedAndTheNextFileIsRepaired)
{
    const std::vector<HostileFile> files = hostileFiles();
    for (const HostileFile &file : files)
        ASSERT_TRUE(writeFile(root, file)) << file.name.constData();

    const ScopedLog log;
    const int status = childprocess::runCapped(rlim_t(3) << 30, 60, [&] {
        bool raised = false;
        systemlog::setSinkForTesting([&](const QByteArray &line) {
            raised = raised || line.startsWith("failed to examine a file");
        });
        HeadlessWindow window;
        for (const HostileFile &file : files)
            window.queue(root + '/' + file.name, 1);
        window.queue(next, 1);
        if (!window.runToEnd())
            return 1;
        for (const HostileFile &file : files) {
            const ProcessingResult *r = window.resultFor(root + '/' + file.name);
            if (!r || r->status != (file.tooLarge ? "failed (too large)" : "failed"))
                return 2;
        }
        const ProcessingResult *repaired = window.resultFor(next);
        if (!repaired || repaired->status != QStringLiteral("√ (updated)"))
            return 3;
        return raised ? 4 : 0; // refused cleanly, not through an exception
    });
    EXPECT_EQ(status, 0) << "1: run did not end, 2: a hostile file not listed \"failed\", "
                            "3: next file not repaired, 4: an exception, -1: past a cap";
    for (const HostileFile &file : files) {
        SCOPED_TRACE(file.name.constData());
        const QByteArray path = root + '/' + file.name;
        EXPECT_EQ(testfiles::readFile(path), file.data);
        if (file.fork.isEmpty()) {
            EXPECT_FALSE(testfiles::exists(root + "/._" + file.name));
        }
    }
    EXPECT_EQ(log.lines(), QList<QByteArray>{"Add rsrc fork to '" + next + "'"});
}

// The data-fork writer stops where the program's own reader stops: what it
// writes, it reads back.
TEST_F(HostileFiles, DataForkWrittenOnlyWhenItCanBeReadBack)
{
    const struct {
        const char *name;
        const char *type;
        qsizetype size;
        bool written;
    } cases[] = {
        {"Largest.textClipping", "TEXT", enginefiles::kMaxWholeFileRead - 1024, true},
        {"Too large.textClipping", "TEXT", enginefiles::kMaxWholeFileRead, false},
        {"Largest.webloc", "url ", enginefiles::kMaxWholeFileRead - 1024, true},
        {"Too large.webloc", "url ", enginefiles::kMaxWholeFileRead, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = root + '/' + c.name;
        ASSERT_TRUE(writeFile(root, {c.name, {}, oneResource(c.type, QByteArray(c.size, 'u'))}));
        HeadlessWindow window;
        window.queue(path, 1);
        ASSERT_TRUE(window.runToEnd());
        ASSERT_EQ(window.listed.size(), 1u);
        EXPECT_EQ(window.listed[0]->status, c.written ? "√ (updated)" : "failed (too large)");
        QByteArray data;
        EXPECT_TRUE(enginefiles::readDataFork(path, data));
        EXPECT_EQ(data.isEmpty(), !c.written);
        if (c.written) {
            QString error;
            EXPECT_TRUE(CoreFoundation::NewCFPropertyListFromXML(data, 0, error));
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        }
    }
}

// A bound charged by size is charged the bytes a read would touch, not the
// blocks the file holds on the disk: a data fork or a resource fork just
// past its bound, all hole but for its first bytes (a few KiB on the disk),
// is refused as the full one is, unread, and left as it was.
TEST_F(HostileFiles, SparseFilesAreChargedTheBytesAReadWouldTouch)
{
    const QByteArray listStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist";
    const auto sparseData = [&](const QByteArray &path, int64_t size) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok =
            fd >= 0 &&
            ::write(fd, listStart.constData(), size_t(listStart.size())) == listStart.size() &&
            ::ftruncate(fd, off_t(size)) == 0;
        return fd >= 0 && ::close(fd) == 0 && ok;
    };
    const struct {
        const char *name;
        std::function<bool(const QByteArray &path)> write;
    } cases[] = {
        {"Sparse data.textClipping",
         [&](const QByteArray &path) {
             return sparseData(path, enginefiles::kMaxWholeFileRead + 1);
         }},
        {"Sparse data.webloc",
         [&](const QByteArray &path) {
             return sparseData(path, enginefiles::kMaxWholeFileRead + 1);
         }},
        {"Sparse fork.textClipping",
         [](const QByteArray &path) {
             return testfiles::writeFile(path, {}) &&
                    fixture::writeLargeForkCompanion(forks::companionPath(path),
                                                     forks::kMaxLoadedForkSize + 1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = root + '/' + c.name;
        ASSERT_TRUE(c.write(path));
        const QByteArray companion = forks::companionPath(path);
        const bool hasCompanion = testfiles::exists(companion);
        const QByteArray data = testfiles::readFile(path);
        const QByteArray companionBytes =
            hasCompanion ? testfiles::readFile(companion) : QByteArray();
        struct stat st {};
        ASSERT_EQ(::stat(hasCompanion ? companion.constData() : path.constData(), &st), 0);
        ASSERT_LT(st.st_blocks * 512, 1 << 20) << "the file system keeps no holes";
        const ScopedLog log;
        EXPECT_TRUE(childprocess::checkCapped([&] {
            HeadlessWindow window;
            window.queue(path, 1);
            ASSERT_TRUE(window.runToEnd());
            ASSERT_EQ(window.listed.size(), 1u);
            EXPECT_EQ(window.listed[0]->status, "failed (too large)");
        }));
        EXPECT_EQ(testfiles::readFile(path), data);
        if (hasCompanion) {
            EXPECT_EQ(testfiles::readFile(companion), companionBytes);
        }
        EXPECT_TRUE(log.lines().isEmpty());
    }
    // A file of the bound itself is read whole.
    const QByteArray atTheBound = root + "/At the bound";
    ASSERT_TRUE(sparseData(atTheBound, enginefiles::kMaxWholeFileRead));
    QByteArray read;
    EXPECT_TRUE(enginefiles::readDataFork(atTheBound, read));
    EXPECT_EQ(read.size(), enginefiles::kMaxWholeFileRead);
}

// An exception while a file is examined: the file is listed "failed", the
// system log tells why, and the run goes on.
TEST_F(HostileFiles, ExaminationThatThrowsIsListedFailed)
{
    const QByteArray thrown = root + "/Thrown.textClipping";
    ASSERT_TRUE(writeFile(root, {"Thrown.textClipping", {}, oneResource("TEXT", "Hello")}));

    const int status = childprocess::run([&] {
        static std::vector<QByteArray> diagnostics;
        systemlog::setSinkForTesting([](const QByteArray &line) { diagnostics.push_back(line); });
        // Only the first data fork about to be written fails.
        forks::setWritePointHook([](const char *point) {
            static bool thrown = false;
            if (QByteArray(point) == MainWinEngine::kDataForkWritePoint && !thrown) {
                thrown = true;
                throw std::runtime_error("made to fail");
            }
        });
        HeadlessWindow window;
        window.queue(thrown, 1);
        window.queue(next, 1);
        if (!window.runToEnd())
            return 1;
        const ProcessingResult *r = window.resultFor(thrown);
        if (!r || r->status != QStringLiteral("failed") || r->updated)
            return 2;
        const ProcessingResult *repaired = window.resultFor(next);
        if (!repaired || repaired->status != QStringLiteral("√ (updated)"))
            return 3;
        return std::count(diagnostics.cbegin(), diagnostics.cend(),
                          "failed to examine a file: made to fail") == 1
                   ? 0
                   : 4;
    });
    EXPECT_EQ(status, 0) << "1: run did not end, 2: not listed \"failed\", 3: next file not "
                            "repaired, 4: not told in the system log";
}

} // namespace
