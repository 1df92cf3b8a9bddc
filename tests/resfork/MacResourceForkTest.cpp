// MacResourceFork and its scope guards over companion files.
#include "resfork/MacResourceFork.h"
#include "carbon/FileManager.h"
#include "carbon/MemoryManager.h"
#include "carbon/ResourceForkFormat.h"
#include "carbon/ResourceManager.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "platform/carbon/ResourceForkFixture.h"
#include "resfork/Errors.h"
#include "resfork/ResourceChainSaver.h"
#include "resfork/WritePoints.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

using namespace ResourceForkReplacement;
using rsrcfixture::Res;

namespace {

class MacResourceForkTest : public ::testing::Test {
protected:
    QByteArray path(const char *name) const { return QFile::encodeName(dir.path()) + '/' + name; }

    // Creates a file with a four-byte data fork and stores the given bytes as its resource fork
    // through the fork store, independently of MacResourceFork.
    FolderItemPtr withFork(const char *name, const QByteArray &fork)
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, "data"));
        EXPECT_EQ(forks::writeResourceFork(p, fork), forks::Status::Ok);
        return FolderItem::fromNativePath(p);
    }

    // A fork like those of classic files: several types, negative IDs, a
    // name with bytes above 127, an empty resource, attribute bits.
    FolderItemPtr sample(const char *name = "sample")
    {
        // The attribute byte 0x14 on ID -32768 is what AttributeTests reads back as locked and
        // preload. The name "caf\x8e" contains a byte above 127 for the byte-wise name lookups.
        return withFork(name, rsrcfixture::fork({
                                  {"TEXT", {{256, std::nullopt, "Hello"}}},
                                  {"STR ",
                                   {{-32768, QByteArray("caf\x8e"), "low", 0x14},
                                    {-1, QByteArray("minus one"), "m1"},
                                    {128, std::nullopt, ""}}},
                                  {"utf8", {{256, QByteArray("Name"), "H\xc3\xa9"}}},
                              }));
    }

    // Opens the file's fork with the Resource Manager's own call, which
    // leaves it the current file; the caller closes it.
    static ResFileRefNum openRaw(const FolderItemPtr &file)
    {
        FSRef ref{};
        FSPathMakeRef(reinterpret_cast<const UInt8 *>(file->NativePath().constData()), &ref,
                      nullptr);
        return FSOpenResFile(&ref, fsCurPerm);
    }

    QTemporaryDir dir;
};

// Types are listed in the order the fork stores them. Out-of-range indexes give "" for types and
// names and 0 for IDs. Unknown IDs give empty data.
TEST_F(MacResourceForkTest, ListsTypesAndResourcesInForkOrder)
{
    MacResourceFork fork(sample(), false);
    ASSERT_TRUE(fork.IsOpen());
    ASSERT_EQ(fork.TypeCount(), 3);
    EXPECT_EQ(fork.ResourceType(0), "TEXT");
    EXPECT_EQ(fork.ResourceType(1), "STR ");
    EXPECT_EQ(fork.ResourceType(2), "utf8");
    EXPECT_EQ(fork.ResourceType(3), "");
    EXPECT_EQ(fork.ResourceCount("STR "), 3);
    EXPECT_EQ(fork.ResourceCount("none"), 0);
    EXPECT_EQ(fork.ResourceID("STR ", 0), -32768);
    EXPECT_EQ(fork.ResourceID("STR ", 1), -1);
    EXPECT_EQ(fork.ResourceID("STR ", 3), 0);
    EXPECT_EQ(fork.GetResource("STR ", -32768), "low");
    // 65535 narrowed to 16 bits is 0xFFFF, which is the resource with ID -1.
    EXPECT_EQ(fork.GetResource("STR ", 65535), "m1") << "IDs are narrowed to 16 bits";
    EXPECT_EQ(fork.ResourceName("STR ", 2), "");
    // Resource 128 exists but has no data, so its result looks the same as a missing one.
    EXPECT_EQ(fork.GetResource("STR ", 128), "");
    EXPECT_EQ(fork.GetResource("STR ", 5), "");
    EXPECT_EQ(fork.ResourceName("STR ", 9), "");
}

TEST_F(MacResourceForkTest, NamedLookupMatchesLookupByID)
{
    MacResourceFork fork(sample(), false);
    // Counts the three named resources (STR -32768, STR -1, utf8 256) and checks that each name
    // leads to the same bytes as its ID.
    int named = 0;
    for (int64_t t = 0; t < fork.TypeCount(); ++t) {
        const QString type = fork.ResourceType(t);
        for (int64_t i = 0; i < fork.ResourceCount(type); ++i) {
            const QByteArray name = fork.ResourceName(type, i);
            if (name.isEmpty())
                continue;
            ++named;
            EXPECT_EQ(fork.GetNamedResource(type, name),
                      fork.GetResource(type, fork.ResourceID(type, i)))
                << name.toHex().toStdString();
        }
    }
    EXPECT_EQ(named, 3);
    EXPECT_EQ(fork.GetNamedResource("STR ", "caf\x8e"), "low");
    // Names compare as raw bytes, so a change of case finds nothing.
    EXPECT_EQ(fork.GetNamedResource("STR ", "CAF\x8e"), "");
}

TEST_F(MacResourceForkTest, AttributeTests)
{
    MacResourceFork fork(sample(), false);
    // 0x14 sets exactly the locked and preload bits. An ID that does not exist reports 0.
    EXPECT_EQ(fork.ResourceAttributes("STR ", -32768), 0x14);
    EXPECT_TRUE(fork.ResourceLocked("STR ", -32768));
    EXPECT_TRUE(fork.ResourcePreload("STR ", -32768));
    EXPECT_FALSE(fork.ResourceSysHeap("STR ", -32768));
    EXPECT_FALSE(fork.ResourcePurgeable("STR ", -32768));
    EXPECT_FALSE(fork.ResourceProtected("STR ", -32768));
    EXPECT_EQ(fork.ResourceAttributes("STR ", 1), 0);
}

// Another file is current around every call, so a call that puts back any
// other file (0, or its own) is caught.
TEST_F(MacResourceForkTest, CurrentFileIsTheSameBeforeAndAfterEachCall)
{
    // openRaw leaves "other" as the current file, so the value to restore is a real file and not
    // 0.
    const ResFileRefNum outer = openRaw(sample("other"));
    ASSERT_GT(outer, 0);
    const int64_t before = ResourceChainSaver::CurResFile();
    ASSERT_EQ(before, outer);
    MacResourceFork fork(sample(), false);
    EXPECT_EQ(ResourceChainSaver::CurResFile(), before) << "opening";
    fork.TypeCount();
    fork.ResourceType(0);
    fork.ResourceCount("TEXT");
    fork.ResourceID("TEXT", 0);
    fork.ResourceName("TEXT", 0);
    fork.GetResource("TEXT", 256);
    fork.GetNamedResource("utf8", "Name");
    fork.ResourceAttributes("TEXT", 256);
    // Adds and then removes a resource, so both change paths are checked against the current-file
    // rule.
    fork.AddResource("x", "NEW ", 1, "");
    fork.RemoveResource("NEW ", 1);
    EXPECT_EQ(ResourceChainSaver::CurResFile(), before);
    fork.Close();
    EXPECT_EQ(ResourceChainSaver::CurResFile(), before);

    // The creating constructor is checked separately, with Discard rather than Close as the way
    // out.
    MacResourceFork created(FolderItem::fromNativePath(path("created")), true);
    ASSERT_TRUE(created.IsOpen());
    EXPECT_EQ(ResourceChainSaver::CurResFile(), before) << "creating";
    created.AddResource("x", "NEW ", 1, "");
    created.Discard();
    EXPECT_EQ(ResourceChainSaver::CurResFile(), before);
    CloseResFile(outer);
}

TEST_F(MacResourceForkTest, CreateMakesFileAndEmptyFork)
{
    const FolderItemPtr file = FolderItem::fromNativePath(path("fresh"));
    {
        // Creating on a path that does not exist makes the file itself as well as an empty fork.
        MacResourceFork fork(file, true);
        ASSERT_TRUE(fork.IsOpen());
        EXPECT_EQ(fork.TypeCount(), 0);
        EXPECT_TRUE(file->Exists());
        EXPECT_TRUE(fork.Close());
    }
    QByteArray stored;
    ASSERT_EQ(forks::readResourceFork(file->NativePath(), stored), forks::Status::Ok);
    // After Close, the stored fork equals the format's empty fork byte for byte.
    EXPECT_EQ(stored, rsrcfork::emptyFork());

    MacResourceFork again(file, true);
    // The file now has a fork, so creating again fails and leaves the object closed.
    EXPECT_FALSE(again.IsOpen()) << "create never opens a fork that exists";
}

// The companion holds Finder info only; a created fork joins it in one
// write at the close, and a discarded one never reaches it.
TEST_F(MacResourceForkTest, CreatedForkIsWrittenOnlyByTheClose)
{
    const QByteArray p = path("clip");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    // Writing Finder info first makes the companion exist before the fork is created, so any early
    // write would show up as a change.
    ASSERT_EQ(forks::writeFinderInfo(p, QByteArray(32, 'i')), forks::Status::Ok);
    const QByteArray companion = forks::companionPath(p);
    const QByteArray before = testfiles::readFile(companion);
    const FolderItemPtr file = FolderItem::fromNativePath(p);
    {
        MacResourceFork fork(file, true);
        ASSERT_TRUE(fork.IsOpen());
        EXPECT_TRUE(fork.AddResource("text", "TEXT", 256, ""));
        EXPECT_EQ(testfiles::readFile(companion), before);
        fork.Discard();
        EXPECT_FALSE(fork.IsOpen());
    }
    EXPECT_EQ(testfiles::readFile(companion), before) << "discarded";

    MacResourceFork fork(file, true);
    // Creating again succeeds only because the discarded fork never reached the companion.
    ASSERT_TRUE(fork.IsOpen()) << "nothing was created before";
    EXPECT_TRUE(fork.AddResource("text", "TEXT", 256, ""));
    EXPECT_EQ(testfiles::readFile(companion), before);
    EXPECT_TRUE(fork.Close());
    MacResourceFork reopened(file, false);
    EXPECT_EQ(reopened.GetResource("TEXT", 256), "text");
    // The Finder info stored before the fork survives the write at Close.
    EXPECT_TRUE(forks::hasFinderInfo(p));
}

// Holds the name of the write point where the child stops itself. It is set in the parent before
// the child starts; null means stop nowhere.
const char *gStopAt = nullptr;

// Called at each named write point. Raising SIGSTOP freezes the process exactly there, so
// killWhereItStops can kill it at that moment.
void stopAtNamedPoint(const char *point)
{
    if (gStopAt && std::strcmp(point, gStopAt) == 0)
        ::raise(SIGSTOP);
}

// A process killed after the fork was created, or while it is about to be
// closed, leaves the companion as it was; a later creation succeeds.
// Only Close writes: a fork destroyed while open (an early return, an
// exception unwinding past it) leaves the companion as it was, whether the
// fork was created or changed.
TEST_F(MacResourceForkTest, ForkDestroyedWithoutCloseWritesNothing)
{
    struct Case {
        const char *name;
        bool create;
        bool raise;
    };
    const Case cases[] = {
        {"created, left by a return", true, false},
        {"created, left by an exception", true, true},
        {"changed, left by a return", false, false},
        {"changed, left by an exception", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray p = path(c.name);
        ASSERT_TRUE(testfiles::writeFile(p, "data"));
        ASSERT_EQ(forks::writeFinderInfo(p, QByteArray(32, 'i')), forks::Status::Ok);
        // The changed cases start from a stored fork holding TEXT 256 "old". The created cases
        // start from Finder info alone.
        if (!c.create) {
            ASSERT_EQ(forks::writeResourceFork(
                          p, rsrcfixture::fork({{"TEXT", {{256, std::nullopt, "old"}}}})),
                      forks::Status::Ok);
        }
        const QByteArray companion = forks::companionPath(p);
        const QByteArray before = testfiles::readFile(companion);
        const FolderItemPtr file = FolderItem::fromNativePath(p);
        try {
            MacResourceFork fork(file, c.create);
            ASSERT_TRUE(fork.IsOpen());
            // In the created cases there is no TEXT 256 yet, so this removal finds nothing.
            fork.RemoveResource("TEXT", 256);
            ASSERT_TRUE(fork.AddResource("new", "TEXT", 256, ""));
            ASSERT_TRUE(fork.AddResource("more", "utf8", 256, ""));
            // The thrown bad_alloc unwinds through the fork's destructor, like any exception
            // leaving the scope.
            if (c.raise)
                throw std::bad_alloc();
        } catch (const std::bad_alloc &) {
        }
        EXPECT_EQ(testfiles::readFile(companion), before);
        // A created fork that was never written may be created again.
        MacResourceFork again(file, c.create);
        EXPECT_TRUE(again.IsOpen());
        // A created fork comes back empty, while a changed one still holds "old", its only
        // resource before.
        EXPECT_EQ(again.GetResource("TEXT", 256), c.create ? QByteArray() : QByteArray("old"));
    }
}

TEST_F(MacResourceForkTest, KillBetweenCreationAndCloseLeavesTheCompanionAsItWas)
{
    for (const char *point : {kForkCreatedPoint, kForkClosingPoint}) {
        SCOPED_TRACE(point);
        const QByteArray p = path(point);
        ASSERT_TRUE(testfiles::writeFile(p, "data"));
        const FolderItemPtr file = FolderItem::fromNativePath(p);
        gStopAt = point;
        // Everything runs in the child, including the hook and the fork, so the parent sees only
        // the files left behind.
        const bool killed = childprocess::killWhereItStops([&] {
            forks::setWritePointHook(stopAtNamedPoint);
            MacResourceFork fork(file, true);
            fork.AddResource("text", "TEXT", 256, "");
            fork.Close();
            return 0;
        });
        ASSERT_TRUE(killed);
        // The file never had Finder info, so after the kill the companion must not exist at all.
        EXPECT_FALSE(testfiles::exists(forks::companionPath(p)));
        MacResourceFork again(file, true);
        EXPECT_TRUE(again.IsOpen());
        again.Discard();
    }
}

// The close fails for lack of room (a file-size limit in a child process):
// Close says so and the file has no fork afterwards.
TEST_F(MacResourceForkTest, FailedCloseOfCreatedForkLeavesNoFork)
{
    const QByteArray p = path("full");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    const FolderItemPtr file = FolderItem::fromNativePath(p);
    // Each nonzero code names the step that went wrong. 0 means Close reported the failure as
    // expected.
    const int code = childprocess::run([&] {
        // With a 1024-byte file-size limit in the child, the 4096-byte resource can be held in
        // memory but cannot be written.
        if (!childprocess::limitFileSize(1024))
            return 10;
        MacResourceFork fork(file, true);
        if (!fork.IsOpen())
            return 11;
        if (!fork.AddResource(QByteArray(4096, 'x'), "TEXT", 256, ""))
            return 12;
        return fork.Close() ? 13 : 0;
    });
    ASSERT_EQ(code, 0);
    // The failed Close leaves no companion, so the file ends with no fork rather than a partial
    // one.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(p)));
}

TEST_F(MacResourceForkTest, NoForkMeansClosedAndEmpty)
{
    const QByteArray p = path("plain");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    // Opening without create on a file without a fork leaves the object closed, and every query
    // answers empty or 0.
    MacResourceFork fork(FolderItem::fromNativePath(p), false);
    EXPECT_FALSE(fork.IsOpen());
    EXPECT_EQ(fork.TypeCount(), 0);
    EXPECT_EQ(fork.ResourceType(0), "");
    EXPECT_EQ(fork.ResourceCount("TEXT"), 0);
    EXPECT_EQ(fork.ResourceID("TEXT", 0), 0);
    EXPECT_EQ(fork.GetResource("TEXT", 256), "");
    EXPECT_FALSE(fork.AddResource("x", "TEXT", 1, ""));
    // Closing an object that never opened has nothing to write. It reports success and creates no
    // companion.
    EXPECT_TRUE(fork.Close());
    EXPECT_FALSE(testfiles::exists(forks::companionPath(p)));
}

TEST_F(MacResourceForkTest, ClosedForkTouchesNoOtherFile)
{
    MacResourceFork closed(sample("closed"), false);
    ASSERT_TRUE(closed.Close());
    // Another file with resources is current: a closed object must not
    // answer from it or change it.
    const FolderItemPtr other = sample("current");
    FSRef ref{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(other->NativePath().constData()), &ref,
                            nullptr),
              noErr);
    // FSOpenResFile makes "current" the current resource file, and that file holds TEXT 256.
    const ResFileRefNum current = FSOpenResFile(&ref, fsCurPerm);
    ASSERT_GT(current, 0);
    EXPECT_EQ(closed.TypeCount(), 0);
    EXPECT_EQ(closed.ResourceType(0), "");
    EXPECT_EQ(closed.ResourceCount("TEXT"), 0);
    EXPECT_EQ(closed.ResourceID("TEXT", 0), 0);
    EXPECT_EQ(closed.ResourceName("STR ", 0), "");
    EXPECT_EQ(closed.GetResource("TEXT", 256), "");
    EXPECT_EQ(closed.GetNamedResource("utf8", "Name"), "");
    EXPECT_EQ(closed.ResourceAttributes("STR ", -32768), 0);
    EXPECT_FALSE(closed.AddResource("x", "TEXT", 1, ""));
    closed.RemoveResource("TEXT", 256);
    // The closed object's RemoveResource must not have removed TEXT 256 from the current file.
    EXPECT_EQ(Count1Resources(rsrcfork::typeCode("TEXT")), 1);
    EXPECT_EQ(CurResFile(), current);
    CloseResFile(current);
}

TEST_F(MacResourceForkTest, RoundTripAddRemoveCloseReopen)
{
    const FolderItemPtr file = sample();
    {
        MacResourceFork fork(file, false);
        // An empty resource under a new type, plus a resource whose name contains byte 0xFF, check
        // that empty data and high-byte names survive the write.
        EXPECT_TRUE(fork.AddResource("", "zero", 256, ""));
        EXPECT_TRUE(fork.AddResource("more", "TEXT", 257, "named \xff"));
        fork.RemoveResource("STR ", -1);
        EXPECT_TRUE(fork.Close());
        EXPECT_FALSE(fork.IsOpen());
        EXPECT_TRUE(fork.Close()) << "a second Close is harmless";
    }
    MacResourceFork fork(file, false);
    // The new type is listed after the three original ones, at index 3.
    ASSERT_EQ(fork.TypeCount(), 4);
    EXPECT_EQ(fork.ResourceType(3), "zero");
    EXPECT_EQ(fork.ResourceID("zero", 0), 256);
    EXPECT_EQ(fork.ResourceName("zero", 0), "");
    EXPECT_EQ(fork.GetResource("zero", 256), "");
    EXPECT_EQ(fork.ResourceCount("TEXT"), 2);
    EXPECT_EQ(fork.ResourceName("TEXT", 1), "named \xff");
    EXPECT_EQ(fork.ResourceCount("STR "), 2);
    // Removing ID -1 leaves two STR entries, and that ID now reads as empty data.
    EXPECT_EQ(fork.GetResource("STR ", -1), "");
}

TEST_F(MacResourceForkTest, ChangesRefusedBeyondTheFormat)
{
    MacResourceFork fork(sample(), false);
    // A name is limited to 255 bytes, so 256 is refused.
    EXPECT_FALSE(fork.AddResource("x", "TEXT", 1, QByteArray(256, 'n')));
    EXPECT_TRUE(fork.AddResource("x", "TEXT", 1, QByteArray(255, 'n')));
    // 0x1000000 bytes is 16 MiB. After it, the next resource would start at an offset needing more
    // than 24 bits, so the next add is refused.
    EXPECT_TRUE(fork.AddResource(QByteArray(0x1000000, 'b'), "BIG ", 1, ""));
    EXPECT_FALSE(fork.AddResource("y", "BIG ", 2, "")) << "would start past 24 bits";
}

TEST_F(MacResourceForkTest, CloseReportsAFailedWrite)
{
    const FolderItemPtr file = sample();
    MacResourceFork fork(file, false);
    ASSERT_TRUE(fork.AddResource("x", "TEXT", 1, ""));
    // The companion's place is taken by a folder: the write-back must fail
    // and say so.
    const QByteArray companion = forks::companionPath(file->NativePath());
    // Replacing the companion with a folder makes the write-back at Close fail.
    ASSERT_EQ(::unlink(companion.constData()), 0);
    ASSERT_EQ(::mkdir(companion.constData(), 0755), 0);
    EXPECT_FALSE(fork.Close());
    // A failed Close still leaves the object closed.
    EXPECT_FALSE(fork.IsOpen());
}

TEST_F(MacResourceForkTest, TwoObjectsOnOneFileAreIndependent)
{
    const FolderItemPtr file = sample();
    MacResourceFork first(file, false);
    MacResourceFork second(file, false);
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    // Each object keeps its own snapshot, so a removal and Close through one are not seen by the
    // other.
    second.RemoveResource("TEXT", 256);
    EXPECT_EQ(second.ResourceCount("TEXT"), 0);
    EXPECT_EQ(first.ResourceCount("TEXT"), 1);
    EXPECT_TRUE(second.Close());
    EXPECT_EQ(first.GetResource("TEXT", 256), "Hello") << "the first keeps its own snapshot";
    EXPECT_TRUE(first.Close());
}

TEST_F(MacResourceForkTest, RemoveResourceFreesItsHandle)
{
    MacResourceFork fork(sample(), false);
    // The live handle count must not grow when a resource is removed twice, or when one is added
    // and read.
    const size_t before = carbon::liveHandleCount();
    fork.RemoveResource("TEXT", 256);
    fork.RemoveResource("TEXT", 256); // nothing left to remove
    EXPECT_EQ(carbon::liveHandleCount(), before);
    fork.AddResource("abc", "TEXT", 3, "");
    fork.GetResource("TEXT", 3);
    EXPECT_EQ(carbon::liveHandleCount(), before);
}

TEST_F(MacResourceForkTest, NilFileRaises)
{
    EXPECT_THROW(MacResourceFork(nullptr, false), NilObjectException);
}

TEST_F(MacResourceForkTest, ThreadsNeverMixTheirForks)
{
    const FolderItemPtr a = sample("a");
    const FolderItemPtr b = withFork("b", rsrcfixture::fork({{"BBBB", {{1, std::nullopt, "b"}}}}));
    std::atomic<int> mixed{0};
    auto work = [&](const FolderItemPtr &file, const QString &own) {
        for (int i = 0; i < 100; ++i) {
            MacResourceFork fork(file, false);
            for (int k = 0; k < 10; ++k) {
                // Adds IDs 1000 to 1009 under the thread's own type. Afterwards that type must
                // have resources, and no file may be left current (0).
                fork.AddResource("x", own, 1000 + k, "");
                if (fork.ResourceCount(own) == 0 || ResourceChainSaver::CurResFile() != 0)
                    ++mixed;
            }
            if (!fork.Close())
                ++mixed;
        }
    };
    std::thread ta(work, a, QStringLiteral("TEXT"));
    std::thread tb(work, b, QStringLiteral("BBBB"));
    ta.join();
    tb.join();
    EXPECT_EQ(mixed, 0);
}

// Scope guards.

// File a is current before each guard; the guards switch to b (or not at
// all) and must put a back, not 0 and not b.
TEST_F(MacResourceForkTest, GuardsRestoreTheFileThatWasCurrent)
{
    // b, opened last, is current until UseResFile(a) makes a current.
    const ResFileRefNum a = openRaw(sample("ga"));
    const ResFileRefNum b = openRaw(sample("gb"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    UseResFile(a);
    {
        const ResourceChainSaver saver;
        UseResFile(b);
    }
    EXPECT_EQ(CurResFile(), a) << "ResourceChainSaver";
    {
        // A guard for file 0 does not switch files at all.
        const ResourceAccessor none(0);
        EXPECT_EQ(CurResFile(), a);
    }
    EXPECT_EQ(CurResFile(), a) << "ResourceAccessor(0)";
    {
        const ResourceAccessor accessor(b);
        EXPECT_EQ(CurResFile(), b);
        {
            // An item nested in an accessor restores b, the file the outer guard set, not a.
            const ResourceItem item = ResourceItem::ByID(b, "TEXT", 256);
            EXPECT_NE(item.Handle(), nullptr);
            EXPECT_EQ(CurResFile(), b);
        }
        EXPECT_EQ(CurResFile(), b) << "the inner guard puts back the outer one's file";
    }
    EXPECT_EQ(CurResFile(), a) << "ResourceAccessor(b)";
    {
        // File 0 is never looked up, even though a is current and holds TEXT 256.
        const ResourceItem none = ResourceItem::ByID(0, "TEXT", 256);
        EXPECT_EQ(none.Handle(), nullptr) << "file 0 is not looked up, not even in a";
    }
    EXPECT_EQ(CurResFile(), a) << "ResourceItem of file 0";
    CloseResFile(b);
    CloseResFile(a);
}

// Reaches the protected constructor to test its precedence rules.
struct ProbeItem : ResourceItem {
    // Exposes ResourceItem's protected constructor, which takes ID, index and name together.
    ProbeItem(int64_t file, const QString &type, int64_t id, int64_t index, const QByteArray &name)
        : ResourceItem(file, type, id, index, name)
    {
    }
};

// 3000 types whose resources all name one MiB: 3 GB if each read copied it,
// beyond the child's memory cap.
TEST_F(MacResourceForkTest, ResourcesNamingOneItemShareItsBytes)
{
    // 3000 types times 1 MiB would be about 3 GB if every read copied the item.
    constexpr int kTypes = 3000;
    const QByteArray item(1 << 20, 'x');
    const FolderItemPtr file = withFork("shared", rsrcfixture::sharedItemFork(kTypes, item));
    // The child runs with a 1 GiB memory cap (1 << 30).
    const int status = childprocess::runCapped(rlim_t(1) << 30, 30, [&] {
        MacResourceFork fork(file, false);
        if (!fork.IsOpen() || fork.TypeCount() != kTypes)
            return 1;
        std::vector<QByteArray> read;
        for (int64_t i = 0; i < kTypes; ++i)
            read.push_back(fork.GetResource(fork.ResourceType(i), 256));
        if (read.front() != item)
            return 2;
        // Every returned array must point at the same data as the first, which shows the bytes are
        // shared rather than copied.
        for (const QByteArray &bytes : read)
            if (bytes.constData() != read.front().constData() || bytes.size() != item.size())
                return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: not listed, 2: wrong bytes, 3: copied, -1: past a cap";
}

TEST_F(MacResourceForkTest, ResourceItemLookups)
{
    const FolderItemPtr file = sample("items");
    const FSRef ref = [&] {
        FSRef r{};
        FSPathMakeRef(reinterpret_cast<const UInt8 *>(file->NativePath().constData()), &r, nullptr);
        return r;
    }();
    const ResFileRefNum refNum = FSOpenResFile(&ref, fsCurPerm);
    ASSERT_GT(refNum, 0);
    // Opening "current" last makes it the current file, so each item has to switch to refNum and
    // back.
    const ResFileRefNum other = openRaw(sample("current"));
    ASSERT_GT(other, 0);
    const size_t handlesBefore = carbon::liveHandleCount();
    {
        const ResourceItem first = ResourceItem::ByIndex(refNum, "STR ", 0);
        // While the item lives, its file stays current.
        EXPECT_EQ(CurResFile(), refNum);
        ResID id = 0;
        GetResInfo(first.Handle(), &id, nullptr, nullptr);
        EXPECT_EQ(id, -32768);
        // 65535 narrows to -1, which exists in this file.
        EXPECT_NE(ResourceItem::ByID(refNum, "STR ", 65535).Handle(), nullptr);
        EXPECT_EQ(ResourceItem::ByID(0, "STR ", -1).Handle(), nullptr) << "file 0 looks nothing up";
        const ResourceItem byName(ResourceItem::ByName(refNum, "STR ", "minus one"));
        GetResInfo(byName.Handle(), &id, nullptr, nullptr);
        EXPECT_EQ(id, -1);
        // Given both a name and ID 128, the item finds "minus one" (ID -1), so the name takes
        // precedence over the ID.
        const ProbeItem nameWins(refNum, "STR ", 128, 0, "minus one");
        GetResInfo(nameWins.Handle(), &id, nullptr, nullptr);
        EXPECT_EQ(id, -1);
        // With an empty name, index 1 (the second STR, ID -1) takes precedence over ID 128.
        const ProbeItem indexWins(refNum, "STR ", 128, 1, "");
        GetResInfo(indexWins.Handle(), &id, nullptr, nullptr);
        EXPECT_EQ(id, -1);
    }
    // Once all items are destroyed, "other" is current again and every handle they held has been
    // released.
    EXPECT_EQ(CurResFile(), other);
    EXPECT_EQ(carbon::liveHandleCount(), handlesBefore) << "items release their resources";
    CloseResFile(other);
    CloseResFile(refNum);
}

} // namespace
