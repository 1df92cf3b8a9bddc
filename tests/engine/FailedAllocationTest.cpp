// One failed allocation anywhere in the worker: the run goes on and ends
// with its end posted, no fork is written that its row and the log do not
// tell, and a change made keeps its row and its line. Replaces the global
// operator new (this program alone): the worker's Nth allocation fails,
// once, for every N the run reaches.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <thread>

namespace {

// -1: no allocation fails. Otherwise the number of allocations of other
// threads than the test's, made by this program's own code, to let through
// before one fails. Qt allocates inside functions that must not raise (its
// libraries, and its hash tables' insertion, noexcept): a failure there
// ends any program, and is not counted.
std::atomic<long> gCountdown{-1};
std::atomic<bool> gFailed{false};
std::thread::id gTestThread;
const void *gProgramBase = nullptr;

bool fromThisProgram(const void *caller)
{
    Dl_info info{};
    return ::dladdr(caller, &info) != 0 && info.dli_fbase == gProgramBase &&
           !(info.dli_sname && std::strstr(info.dli_sname, "QHashPrivate"));
}

bool failThisAllocation(const void *caller)
{
    if (gCountdown.load(std::memory_order_relaxed) < 0 ||
        std::this_thread::get_id() == gTestThread || !fromThisProgram(caller))
        return false;
    if (gCountdown.fetch_sub(1) != 0)
        return false;
    gFailed = true;
    return true;
}

void *allocate(std::size_t size, const void *caller)
{
    if (failThisAllocation(caller))
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size, __builtin_return_address(0));
}

void *operator new[](std::size_t size)
{
    return allocate(size, __builtin_return_address(0));
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

// Values of the CoreFoundation stand-in that were half made when an
// allocation failed (reference counted, owned by nothing until whole) are
// lost with it: this program checks rows, the log and the disk, and leak
// detection would fail it for those.
extern "C" const char *__lsan_default_options()
{
    return "detect_leaks=0";
}

namespace {

using classic::FinderInfo;

// Each file of the tree needs one change, made by one of the writers.
struct Change {
    QByteArray name;      // as queued
    QByteArray nameAfter; // once changed
    const char *row;      // the row's status once changed
    const char *line;     // the log line's format, "%1" the file after the change
    // Whether the change is on disk.
    bool (*made)(const QByteArray &root, const Change &change);
};

bool companionHasFork(const QByteArray &root, const Change &c)
{
    QByteArray fork;
    return forks::readResourceFork(root + '/' + c.nameAfter, fork) == forks::Status::Ok &&
           fork.contains("Clipped text");
}

bool dataForkWritten(const QByteArray &root, const Change &c)
{
    return !testfiles::readFile(root + '/' + c.nameAfter).isEmpty();
}

bool renamed(const QByteArray &root, const Change &c)
{
    return testfiles::exists(root + '/' + c.nameAfter);
}

const Change kChanges[] = {
    {"Clip data.textClipping", "Clip data.textClipping", "√ (updated)", "Add rsrc fork to '%1'",
     companionHasFork},
    {"Clip rsrc.textClipping", "Clip rsrc.textClipping", "√ (updated)", "Add data fork to '%1'",
     dataForkWritten},
    {"Site rsrc.webloc", "Site rsrc.webloc", "√ (updated)", "Add data fork to '%1'",
     dataForkWritten},
    {"report", "report.pdf", "added ext", "Rename '%1' by adding extension '.pdf'", renamed},
};

bool buildTree(const QByteArray &root)
{
    using rsrcfixture::Type;
    const std::vector<Type> clip = {{"TEXT", {{256, std::nullopt, "Clipped text"}}}};
    const std::vector<Type> site = {{"url ", {{256, std::nullopt, "http://example.org/"}}}};
    return classic::build(root,
                          {
                              {"Clip data.textClipping",
                               classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                                 "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>")},
                              {"Clip rsrc.textClipping", "", clip},
                              {"Site rsrc.webloc", "", site},
                              {"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}},
                          });
}

const ProcessingResult *rowOf(const HeadlessWindow &window, const QByteArray &path)
{
    const ProcessingResult *found = nullptr;
    for (const ProcessingResultPtr &r : window.listed) {
        if (r->path == path) {
            EXPECT_EQ(found, nullptr) << "two rows for " << path.constData();
            found = r.get();
        }
    }
    return found;
}

} // namespace

TEST(FailedAllocation, EveryChangeOnDiskHasItsRowAndLineAndTheRunEnds)
{
    gTestThread = std::this_thread::get_id();
    Dl_info self{};
    ASSERT_NE(::dladdr(reinterpret_cast<const void *>(&fromThisProgram), &self), 0);
    gProgramBase = self.dli_fbase;
    long n = 0;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        const ScopedLog log;
        bool reached = false;
        {
            HeadlessWindow window;
            window.updateChk = true;
            window.addExtChk = true;
            window.queue(root);
            gFailed = false;
            gCountdown = n;
            const bool ended = window.runToEnd();
            gCountdown = -1;
            reached = gFailed;
            ASSERT_TRUE(ended) << "the run's end never reached the window";

            const QList<QByteArray> lines = log.lines();
            for (const Change &c : kChanges) {
                SCOPED_TRACE(c.name.constData());
                const ProcessingResult *row = rowOf(window, root + '/' + c.name);
                const QByteArray line = QByteArray(c.line).replace("%1", root + '/' + c.nameAfter);
                const QByteArray renamedLine =
                    QByteArray(c.line).replace("%1", root + '/' + c.name);
                const bool logged = lines.contains(line) || lines.contains(renamedLine);
                if (c.made(root, c)) {
                    ASSERT_NE(row, nullptr) << "a change made lost its row";
                    EXPECT_EQ(row->status.toStdString(), c.row);
                    EXPECT_TRUE(logged) << "a change made lost its line";
                } else {
                    // Not made: never listed or logged as made.
                    if (row) {
                        EXPECT_NE(row->status.toStdString(), c.row);
                    }
                    EXPECT_FALSE(logged);
                }
            }
            EXPECT_LE(lines.size(), qsizetype(std::size(kChanges)));
        }
        // A clean run afterwards makes what is missing; each change is
        // logged once over both runs.
        HeadlessWindow again;
        again.updateChk = true;
        again.addExtChk = true;
        again.queue(root);
        ASSERT_TRUE(again.runToEnd());
        const QList<QByteArray> lines = log.lines();
        for (const Change &c : kChanges) {
            SCOPED_TRACE(c.name.constData());
            EXPECT_TRUE(c.made(root, c));
            const QByteArray line = QByteArray(c.line).replace("%1", root + '/' + c.nameAfter);
            const QByteArray renamedLine = QByteArray(c.line).replace("%1", root + '/' + c.name);
            EXPECT_EQ(lines.count(line) + (line == renamedLine ? 0 : lines.count(renamedLine)), 1);
        }
        if (!reached || ::testing::Test::HasFailure())
            break; // every allocation of the run has failed once, or a fault was found
    }
    EXPECT_GT(n, 100) << "the run allocated less than expected: is the seam in place?";
}
