// The Resource, File and Memory Manager calls over companion files.
#include "carbon/ResourceManager.h"
#include "ResourceForkFixture.h"
#include "carbon/FileManager.h"
#include "carbon/MemoryManager.h"
#include "carbon/ResourceForkFormat.h"
#include "corefoundation/CoreFoundation.h"
#include "forks/ExaminationCache.h"
#include "forks/ForkStore.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using rsrcfork::typeCode;

namespace {

class ResourceManagerTest : public ::testing::Test {
protected:
    // Builds the byte path of a name inside the test's temporary directory, encoded with
    // QFile::encodeName, so the Carbon calls and the fork helpers see the same bytes Qt would use
    // on disk.
    QByteArray path(const char *name) const { return QFile::encodeName(dir.path()) + '/' + name; }

    // A data file with the sample fork in its companion.
    QByteArray fileWithFork(const char *name)
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, "data"));
        // Three resources over two types: TEXT 256 has no name, TEXT -1 is named "minus" with data
        // "m", and STR 128 is named, holds "ab" and carries attribute byte 0x14, which the first
        // test reads back through GetResAttrs.
        const QByteArray fork = rsrcfixture::fork({
            {"TEXT", {{256, std::nullopt, "Hello"}, {-1, QByteArray("minus"), "m"}}},
            {"STR ", {{128, QByteArray("Name\xa5"), "ab", 0x14}}},
        });
        EXPECT_EQ(forks::writeResourceFork(p, fork), forks::Status::Ok);
        return p;
    }

    // The FSRef is value-initialized, so when FSPathMakeRef fails the expectation records it and
    // the caller still gets a zeroed reference rather than garbage.
    static FSRef ref(const QByteArray &p)
    {
        FSRef r{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.constData()), &r, nullptr),
                  noErr);
        return r;
    }

    // Returns FSOpenResFile's refnum unchanged; OpenFailures shows it is -1 when the file has no
    // usable fork.
    static ResFileRefNum open(const QByteArray &p)
    {
        const FSRef r = ref(p);
        return FSOpenResFile(&r, fsCurPerm);
    }

    // Creates the resource fork of the file at p and opens it, as the fork
    // writer does: the refnum, or 0 when creating or opening failed.
    static ResFileRefNum createAndOpen(const QByteArray &p)
    {
        const FSRef r = ref(p);
        HFSUniStr255 forkName;
        FSGetResourceForkName(&forkName);
        if (FSCreateResourceFork(&r, forkName.length, forkName.unicode, 0) != noErr)
            return 0;
        // FSOpenResFile gives -1 on failure, so negatives are clamped to 0 and every caller can
        // use one check for both steps: file > 0 (or != 0).
        return std::max<ResFileRefNum>(FSOpenResFile(&r, fsCurPerm), 0);
    }

    // Copies the handle's current contents, GetHandleSize bytes from its master pointer, so later
    // changes to the handle do not alter the returned array.
    static QByteArray bytesOf(Handle h) { return QByteArray(*h, int(GetHandleSize(h))); }

    static QByteArray forkOf(const QByteArray &p)
    {
        QByteArray fork;
        // The status is ignored: a fork that cannot be read gives an empty array, which fails the
        // comparisons in the tests that use it.
        forks::readResourceFork(p, fork);
        return fork;
    }

    // Each test gets a fresh directory, so no file, fork or companion is carried over from another
    // test.
    QTemporaryDir dir;
};

TEST_F(ResourceManagerTest, ListsTypesAndResourcesOneBased)
{
    // Opening makes the file current, which is why the Count1 and Get1 calls below need no refnum.
    const ResFileRefNum file = open(fileWithFork("a"));
    ASSERT_GT(file, 0);
    EXPECT_EQ(CurResFile(), file);
    EXPECT_EQ(Count1Types(), 2);
    ResType type = 0;
    Get1IndType(&type, 1);
    EXPECT_EQ(type, typeCode("TEXT"));
    // Index 3 is past the two types, so the call sets resNotFound and leaves the out-parameter as
    // the previous call set it.
    Get1IndType(&type, 3);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(type, typeCode("TEXT")) << "left unchanged";

    EXPECT_EQ(Count1Resources(typeCode("TEXT")), 2);
    EXPECT_EQ(Count1Resources(typeCode("none")), 0);
    // Index 2 of TEXT is the second resource in map order, TEXT -1 named "minus", so indexes count
    // from 1.
    Handle h = Get1IndResource(typeCode("TEXT"), 2);
    ASSERT_NE(h, nullptr);
    ResID id = 0;
    Str255 name = {};
    GetResInfo(h, &id, &type, name);
    EXPECT_EQ(id, -1);
    // The name is a Pascal string: byte 0 holds the length and the characters follow it.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(name + 1), name[0]), "minus");
    EXPECT_EQ(Get1Resource(typeCode("TEXT"), -1), h) << "one handle per resource";
    ReleaseResource(h);

    // The literal's leading \x05 is the Pascal length byte; the five characters after it match the
    // STR resource's name from fileWithFork.
    const unsigned char wanted[] = "\x05Name\xa5";
    Handle named = Get1NamedResource(typeCode("STR "), wanted);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(bytesOf(named), "ab");
    EXPECT_EQ(GetResAttrs(named), resLocked | resPreload);
    EXPECT_EQ(Get1Resource(typeCode("STR "), 129), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    CloseResFile(file);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(CurResFile(), 0);
    // The handle from Get1NamedResource was never released, yet after the close its size reads 0
    // and MemError reports nilHandleErr, so the handle is no longer known.
    EXPECT_EQ(GetHandleSize(named), 0) << "closing frees the file's handles";
    EXPECT_EQ(MemError(), nilHandleErr);
}

// Reading bytes without a handle: resources that name one data item share
// its bytes, and a loaded handle's changes show as Get1Resource would.
TEST_F(ResourceManagerTest, ResourceBytesAreSharedAndFollowALoadedHandle)
{
    const QByteArray p = path("shared");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    // The fixture has types AAAA, AAAB and AAAC, each with resource 256 pointing at one data item
    // holding "item".
    ASSERT_EQ(forks::writeResourceFork(p, rsrcfixture::sharedItemFork(3, "item")),
              forks::Status::Ok);
    const ResFileRefNum file = open(p);
    ASSERT_GT(file, 0);
    const QByteArray first = carbon::get1ResourceBytes(typeCode("AAAA"), 256);
    const QByteArray third = carbon::get1ResourceBytes(typeCode("AAAC"), 256);
    EXPECT_EQ(first, "item");
    EXPECT_EQ(ResError(), noErr);
    // Equal constData pointers show that the two QByteArrays share one buffer rather than each
    // holding a copy.
    EXPECT_EQ(third.constData(), first.constData()) << "one item, one copy";
    EXPECT_TRUE(carbon::get1ResourceBytes(typeCode("AAAA"), 128).isEmpty());
    EXPECT_EQ(ResError(), resNotFound);

    Handle h = Get1Resource(typeCode("AAAB"), 256);
    ASSERT_NE(h, nullptr);
    SetHandleSize(h, 2);
    std::memcpy(*h, "ch", 2);
    // Once AAAB 256 is loaded, its bytes come from the handle, even though nothing was written;
    // AAAA, which names the same item, still reads the original.
    EXPECT_EQ(carbon::get1ResourceBytes(typeCode("AAAB"), 256), "ch");
    EXPECT_EQ(carbon::get1ResourceBytes(typeCode("AAAA"), 256), "item");
    ReleaseResource(h);
    // After the release, the unwritten change is gone and the bytes come from the item again.
    EXPECT_EQ(carbon::get1ResourceBytes(typeCode("AAAB"), 256), "item");
    CloseResFile(file);
}

// The lists answer what the map holds, past the 16 bits of the classic
// counts, without loading any resource; sizes follow a loaded handle.
TEST_F(ResourceManagerTest, ListsComeFromTheMapWithoutLoading)
{
    const QByteArray p = path("many");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    ASSERT_EQ(forks::writeResourceFork(p, rsrcfixture::oneTypeFork(40000, 3, true)),
              forks::Status::Ok);
    const ResFileRefNum file = open(p);
    ASSERT_GT(file, 0);
    // Taken before the listing calls so the check after them shows that listing made no handles.
    const size_t handles = carbon::liveHandleCount();
    // The map holds 40000 TEXT resources, but the classic count is capped at 32767; get1Resources
    // below reports all 40000.
    EXPECT_EQ(Count1Resources(typeCode("TEXT")), 32767);
    EXPECT_EQ(carbon::get1Types(), std::vector<ResType>{typeCode("TEXT")});
    std::vector<carbon::ResourceSummary> list = carbon::get1Resources(typeCode("TEXT"));
    ASSERT_EQ(list.size(), 40000u);
    // IDs count up from 0 in map order and are 16-bit: entry 39999 carries 39999 - 65536 = -25537.
    EXPECT_EQ(list[39999].id, ResID(39999 - 65536));
    EXPECT_EQ(list[39999].size, 3);
    EXPECT_FALSE(list[0].hasName);
    EXPECT_EQ(carbon::liveHandleCount(), handles);
    EXPECT_TRUE(carbon::get1Resources(typeCode("none")).empty());
    EXPECT_EQ(ResError(), resNotFound);

    Handle h = Get1Resource(typeCode("TEXT"), 5);
    ASSERT_NE(h, nullptr);
    SetHandleSize(h, 7);
    list = carbon::get1Resources(typeCode("TEXT"));
    // Entry 5 is TEXT 5, whose loaded handle was resized to 7, so its size follows the handle;
    // entry 6 is unloaded and keeps the map's 3.
    EXPECT_EQ(list[5].size, 7);
    EXPECT_EQ(list[6].size, 3);
    ReleaseResource(h);
    CloseResFile(file);

    const ResFileRefNum named = open(fileWithFork("named"));
    ASSERT_GT(named, 0);
    const QByteArray bytes = carbon::get1NamedResourceBytes(typeCode("TEXT"), "minus");
    EXPECT_EQ(bytes, "m");
    // The named lookup and the ID lookup return arrays sharing one buffer, so both read the same
    // stored bytes of TEXT -1.
    EXPECT_EQ(bytes.constData(), carbon::get1ResourceBytes(typeCode("TEXT"), -1).constData());
    EXPECT_TRUE(carbon::get1NamedResourceBytes(typeCode("TEXT"), "none").isEmpty());
    EXPECT_EQ(ResError(), resNotFound);
    CloseResFile(named);
}

// A file reference made here turns into the file URL of its path.
TEST_F(ResourceManagerTest, FileReferenceBecomesAFileURL)
{
    // The space, '#' and '%' need escaping in a URL, so the round trip checks that
    // CFURLGetFileSystemRepresentation restores the exact path bytes.
    const QByteArray p = path("name #1 %.txt");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    const FSRef r = ref(p);
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &r);
    ASSERT_NE(url, nullptr);
    UInt8 buffer[1024] = {};
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer)), p);
    CFRelease(url);
}

TEST_F(ResourceManagerTest, OpenFailures)
{
    const QByteArray plain = path("plain");
    ASSERT_TRUE(testfiles::writeFile(plain, "x"));
    // A data file with no companion fork cannot be opened: -1 with eofErr.
    EXPECT_EQ(open(plain), -1);
    EXPECT_EQ(ResError(), eofErr);

    const QByteArray bad = path("bad");
    ASSERT_TRUE(testfiles::writeFile(bad, "x"));
    // Forty 0x7f bytes are stored as a fork but do not parse as a resource map, so the open fails
    // with mapReadErr instead of eofErr.
    ASSERT_EQ(forks::writeResourceFork(bad, QByteArray(40, '\x7f')), forks::Status::Ok);
    EXPECT_EQ(open(bad), -1);
    EXPECT_EQ(ResError(), mapReadErr);

    FSRef r{};
    EXPECT_EQ(
        FSPathMakeRef(reinterpret_cast<const UInt8 *>(path("missing").constData()), &r, nullptr),
        fnfErr);
    FSRef forged{};
    // A zeroed FSRef made by no FSPathMakeRef call names no file, so the open returns -1.
    EXPECT_EQ(FSOpenResFile(&forged, fsCurPerm), -1);
}

TEST_F(ResourceManagerTest, ReferencesGoStaleInsteadOfAccumulating)
{
    const QByteArray p = fileWithFork("early");
    const FSRef early = ref(p);
    // Enough other paths to recycle every slot of the reference table.
    for (int i = 0; i < 4096; ++i) {
        const QByteArray other = path("n") + QByteArray::number(i);
        ASSERT_TRUE(testfiles::writeFile(other, ""));
        ref(other);
    }
    // After the table has been reused, the early FSRef is refused rather than naming some other
    // file; a fresh ref to the same path still opens.
    EXPECT_EQ(FSOpenResFile(&early, fsCurPerm), -1) << "a stale reference names nothing";
    const ResFileRefNum file = open(p);
    EXPECT_GT(file, 0);
    CloseResFile(file);
}

// A created fork is written once, by the close: until then the companion is
// as it was.
TEST_F(ResourceManagerTest, CreatedForkReachesTheCompanionAtClose)
{
    const QByteArray p = path("new");
    ASSERT_TRUE(testfiles::writeFile(p, ""));
    const QByteArray info(32, 'i');
    // Finder info gives the companion existing content, so the checks can show that creating the
    // fork and adding to it leave that content untouched until the close.
    ASSERT_EQ(forks::writeFinderInfo(p, info), forks::Status::Ok);
    const QByteArray companion = forks::companionPath(p);
    const QByteArray before = testfiles::readFile(companion);
    const FSRef r = ref(p);
    HFSUniStr255 forkName;
    ASSERT_EQ(FSGetResourceForkName(&forkName), noErr);

    ASSERT_EQ(FSCreateResourceFork(&r, forkName.length, forkName.unicode, 0), noErr);
    // The creation is only pending, yet a second create is already refused with errFSForkExists.
    EXPECT_EQ(FSCreateResourceFork(&r, forkName.length, forkName.unicode, 0), errFSForkExists)
        << "created and not yet closed";
    EXPECT_EQ(testfiles::readFile(companion), before);
    const ResFileRefNum file = FSOpenResFile(&r, fsCurPerm);
    ASSERT_GT(file, 0);
    // The freshly created fork is open and has no types.
    EXPECT_EQ(Count1Types(), 0);
    Handle h = NewHandle(2);
    std::memcpy(*h, "hi", 2);
    // The name is an empty C literal, so the cast passes a pointer to its terminating zero, which
    // as a Pascal string has length 0.
    AddResource(h, typeCode("TEXT"), 256, reinterpret_cast<const unsigned char *>(""));
    ReleaseResource(h);
    EXPECT_EQ(testfiles::readFile(companion), before);

    // Only now is the fork written, with the Finder info kept, as the checks below show.
    CloseResFile(file);
    EXPECT_EQ(ResError(), noErr);
    rsrcfork::ResourceMap map;
    ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
    ASSERT_EQ(map.types.size(), 1u);
    EXPECT_EQ(map.types[0].resources.at(0).data, "hi");
    QByteArray infoAfter;
    ASSERT_EQ(forks::readFinderInfo(p, infoAfter), forks::Status::Ok);
    EXPECT_EQ(infoAfter, info);
    // Once closed, the fork is really there, so creating it again is still refused.
    EXPECT_EQ(FSCreateResourceFork(&r, forkName.length, forkName.unicode, 0), errFSForkExists);
}

// Also where the companion holds an empty fork entry, which counts as no
// fork for creating and for opening alike.
TEST_F(ResourceManagerTest, CreatedForkClosedUnchangedIsEmpty)
{
    // Runs the same steps for a file with no companion and for one whose companion holds an empty
    // fork entry, which creation must treat as no fork.
    for (const bool emptyEntry : {false, true}) {
        SCOPED_TRACE(emptyEntry ? "empty fork entry" : "no companion");
        const QByteArray p = path(emptyEntry ? "entry" : "none");
        ASSERT_TRUE(testfiles::writeFile(p, ""));
        if (emptyEntry) {
            ASSERT_EQ(forks::writeResourceFork(p, QByteArray()), forks::Status::Ok);
        }
        const ResFileRefNum file = createAndOpen(p);
        ASSERT_GT(file, 0);
        CloseResFile(file);
        EXPECT_EQ(ResError(), noErr);
        // Closing a created fork with nothing added still writes a fork: the canonical empty one
        // from rsrcfork::emptyFork().
        EXPECT_EQ(forkOf(p), rsrcfork::emptyFork());
    }
}

TEST_F(ResourceManagerTest, DiscardedCreationWritesNothing)
{
    const QByteArray p = path("dropped");
    ASSERT_TRUE(testfiles::writeFile(p, ""));
    const ResFileRefNum file = createAndOpen(p);
    ASSERT_GT(file, 0);
    Handle h = NewHandle(1);
    AddResource(h, typeCode("TEXT"), 256, nullptr);
    ReleaseResource(h);
    // The file is dropped without being written, and it stops being current.
    carbon::discardResFile(file);
    EXPECT_EQ(CurResFile(), 0);
    // No companion file appears, and the next createAndOpen succeeds, which shows that no fork was
    // recorded.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(p)));
    const ResFileRefNum again = createAndOpen(p);
    ASSERT_GT(again, 0) << "the discarded fork was never made";
    carbon::discardResFile(again);
}

// Another writer gives the file a fork while a created one is open: the
// close keeps that fork and says the fork exists.
TEST_F(ResourceManagerTest, CreatedForkNeverReplacesAForkWrittenMeanwhile)
{
    const QByteArray p = path("raced");
    ASSERT_TRUE(testfiles::writeFile(p, ""));
    const ResFileRefNum file = createAndOpen(p);
    ASSERT_GT(file, 0);
    const QByteArray other = rsrcfixture::fork({{"othr", {{1, std::nullopt, "o"}}}});
    // Another writer puts a fork in place while the created one is open and not yet written.
    ASSERT_EQ(forks::writeResourceFork(p, other), forks::Status::Ok);
    CloseResFile(file);
    // The close reports errFSForkExists and writes nothing, so the other writer's fork survives
    // byte for byte.
    EXPECT_EQ(ResError(), errFSForkExists);
    EXPECT_EQ(forkOf(p), other);
}

// The fork appears between its creation and its opening: the file opens
// on the created fork, whose close then keeps the other one.
TEST_F(ResourceManagerTest, ForkWrittenBetweenCreationAndOpeningIsKept)
{
    const QByteArray p = path("raced before the open");
    ASSERT_TRUE(testfiles::writeFile(p, ""));
    const FSRef r = ref(p);
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    ASSERT_EQ(FSCreateResourceFork(&r, forkName.length, forkName.unicode, 0), noErr);
    const QByteArray other = rsrcfixture::fork({{"othr", {{1, std::nullopt, "o"}}}});
    // Here the other fork lands after FSCreateResourceFork and before FSOpenResFile; the open
    // still shows the created, empty fork.
    ASSERT_EQ(forks::writeResourceFork(p, other), forks::Status::Ok);
    const ResFileRefNum file = FSOpenResFile(&r, fsCurPerm);
    ASSERT_GT(file, 0);
    EXPECT_EQ(Count1Types(), 0);
    Handle h = NewHandle(4);
    AddResource(h, typeCode("TEXT"), 256, nullptr);
    // The resource is added without error, and the conflict is only found at the close.
    ASSERT_EQ(ResError(), noErr);
    CloseResFile(file);
    EXPECT_EQ(ResError(), errFSForkExists);
    EXPECT_EQ(forkOf(p), other);
}

// The same when the other writer is another process (a second instance)
// and the fork is made while the file is being examined, as the engine
// does: what the examination read before is no proof that the fork is
// still missing at the close.
TEST_F(ResourceManagerTest, CreatedForkNeverReplacesAForkAnotherProcessWroteMeanwhile)
{
    const QByteArray p = path("raced by another process");
    ASSERT_TRUE(testfiles::writeFile(p, ""));
    const QByteArray other = rsrcfixture::fork({{"othr", {{1, std::nullopt, "o"}}}});
    {
        // The scope is held across the create, the child's write and the close, so the close
        // cannot rely on what this process read about the fork while examining the file.
        const forks::ExaminationScope examination(p);
        const ResFileRefNum file = createAndOpen(p);
        ASSERT_GT(file, 0);
        Handle h = NewHandle(4);
        AddResource(h, typeCode("TEXT"), 256, nullptr);
        ASSERT_EQ(ResError(), noErr);
        // childprocess::run returns the child's exit status: 0 only when the child's
        // writeResourceFork succeeded.
        ASSERT_EQ(childprocess::run([&] {
                      return forks::writeResourceFork(p, other) == forks::Status::Ok ? 0 : 1;
                  }),
                  0);
        CloseResFile(file);
        EXPECT_EQ(ResError(), errFSForkExists);
    }
    EXPECT_EQ(forkOf(p), other);
}

// The close of a created fork fails for lack of room (a file-size limit in
// a child process): the companion is left exactly as it was, absent or
// holding only Finder info, with no temporary file beside it.
TEST_F(ResourceManagerTest, FailedCloseOfCreatedForkLeavesTheCompanionAsItWas)
{
    // Runs once with no companion and once with a companion holding only Finder info.
    for (const bool withInfo : {false, true}) {
        SCOPED_TRACE(withInfo ? "with Finder info" : "no companion");
        const QByteArray p = path(withInfo ? "info" : "bare");
        ASSERT_TRUE(testfiles::writeFile(p, "data"));
        if (withInfo) {
            ASSERT_EQ(forks::writeFinderInfo(p, QByteArray(32, 'i')), forks::Status::Ok);
        }
        const QByteArray companion = forks::companionPath(p);
        const QByteArray before = testfiles::readFile(companion);

        // Each failing step returns its own exit code, 10, 12, 13 or 14, so a nonzero status names
        // the step that failed; 0 means the close reported ioErr.
        const int code = childprocess::run([&] {
            // The 1024-byte file-size limit is set in the child only, so the 8192-byte resource
            // cannot be written while the parent is unaffected.
            if (!childprocess::limitFileSize(1024))
                return 10;
            const ResFileRefNum file = createAndOpen(p);
            if (file <= 0)
                return 12;
            Handle h = NewHandle(8192);
            AddResource(h, typeCode("TEXT"), 256, nullptr);
            if (ResError() != noErr)
                return 13;
            ReleaseResource(h);
            CloseResFile(file);
            return ResError() == ioErr ? 0 : 14;
        });
        ASSERT_EQ(code, 0);
        // The companion exists after the failed close only when it held Finder info before, and
        // its bytes are unchanged.
        EXPECT_EQ(testfiles::exists(companion), withInfo);
        EXPECT_EQ(testfiles::readFile(companion), before);
        // The listing includes hidden files, so a leftover whose name contains the filter string
        // would show here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter("tarvelo"),
                  QStringList());
    }
}

TEST_F(ResourceManagerTest, AddedResourcesGoLastAndReachDiskAtClose)
{
    const QByteArray p = fileWithFork("b");
    const ResFileRefNum file = open(p);
    Handle h = NewHandle(3);
    std::memcpy(*h, "new", 3);
    // The name's leading \x04 is the Pascal length of "name".
    AddResource(h, typeCode("TEXT"), 7, reinterpret_cast<const unsigned char *>("\x04name"));
    EXPECT_EQ(ResError(), noErr);
    WriteResource(h);
    ReleaseResource(h);
    Handle empty = NewHandle(0);
    // A zero-length resource under a new type is accepted.
    AddResource(empty, typeCode("zero"), 256, reinterpret_cast<const unsigned char *>(""));
    ReleaseResource(empty);
    EXPECT_EQ(ResError(), noErr);

    const QByteArray before = forkOf(p);
    CloseResFile(file);
    EXPECT_EQ(ResError(), noErr);
    // Adding resources made the fork change, so the close wrote it back.
    EXPECT_NE(forkOf(p), before);

    rsrcfork::ResourceMap map;
    ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
    ASSERT_EQ(map.types.size(), 3u);
    // The added TEXT 7 is last in TEXT's list, after the two resources from fileWithFork.
    EXPECT_EQ(map.types[0].resources.back().id, 7);
    EXPECT_EQ(map.types[0].resources.back().name, "name");
    EXPECT_EQ(map.types[0].resources.back().data, "new");
    // Type order is TEXT, STR, then the new type, so new types go at the end.
    EXPECT_EQ(map.types[2].code, typeCode("zero"));
    EXPECT_FALSE(map.types[2].resources[0].hasName) << "an empty name is no name";
}

TEST_F(ResourceManagerTest, UnchangedForkIsNotWrittenBack)
{
    const QByteArray p = fileWithFork("c");
    const ResFileRefNum file = open(p);
    Handle h = Get1Resource(typeCode("TEXT"), 256);
    WriteResource(h); // same bytes: no change
    ReleaseResource(h);
    // Someone else rewrites the fork meanwhile; closing an unchanged
    // snapshot must not put the old one back.
    const QByteArray other = rsrcfixture::fork({{"othr", {{1, std::nullopt, "o"}}}});
    // The external rewrite lands between the open and the close.
    ASSERT_EQ(forks::writeResourceFork(p, other), forks::Status::Ok);
    CloseResFile(file);
    // Writing back identical bytes counts as no change, so the close leaves the other writer's
    // fork in place.
    EXPECT_EQ(forkOf(p), other);
}

TEST_F(ResourceManagerTest, TwoOpensAreIndependent)
{
    const QByteArray p = fileWithFork("d");
    const ResFileRefNum first = open(p);
    const ResFileRefNum second = open(p);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // The later open becomes the current file.
    EXPECT_EQ(CurResFile(), second);

    Handle h = Get1Resource(typeCode("TEXT"), 256);
    RemoveResource(h);
    EXPECT_EQ(ResError(), noErr);
    // After RemoveResource the handle no longer belongs to the file, so DisposeHandle accepts it;
    // compare the refusal in RefusesWhatWouldBreakTheFormat.
    DisposeHandle(h);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(Count1Resources(typeCode("TEXT")), 1);

    UseResFile(first);
    // Each open holds its own copy of the map, so removing from the second leaves the first's
    // count at 2.
    EXPECT_EQ(Count1Resources(typeCode("TEXT")), 2) << "the first snapshot is untouched";
    CloseResFile(first);
    UseResFile(second);
    CloseResFile(second);
    EXPECT_EQ(ResError(), noErr);

    rsrcfork::ResourceMap map;
    ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
    // The first file was closed unchanged and wrote nothing; the fork on disk holds the second's
    // removal.
    EXPECT_EQ(map.findType(typeCode("TEXT"))->resources.size(), 1u);
}

TEST_F(ResourceManagerTest, RemovingLastResourceRemovesType)
{
    const QByteArray p = fileWithFork("e");
    const ResFileRefNum file = open(p);
    Handle h = Get1Resource(typeCode("STR "), 128);
    RemoveResource(h);
    DisposeHandle(h);
    // STR had only resource 128, so removing it drops the STR type and leaves TEXT alone.
    EXPECT_EQ(Count1Types(), 1);
    CloseResFile(file);
    rsrcfork::ResourceMap map;
    ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
    EXPECT_EQ(map.types.size(), 1u);
}

TEST_F(ResourceManagerTest, RefusesWhatWouldBreakTheFormat)
{
    const ResFileRefNum file = open(fileWithFork("f"));
    Handle resource = Get1Resource(typeCode("TEXT"), 256);
    // The handle already belongs to TEXT 256, so adding it under another ID fails.
    AddResource(resource, typeCode("TEXT"), 9, nullptr);
    EXPECT_EQ(ResError(), addResFailed) << "already a resource";

    // Per the comments below, a resource's data must start below 2^24 bytes into the data area; a
    // 2^24-byte item starting below that limit is allowed.
    Handle big = NewHandle(0x1000000);
    AddResource(big, typeCode("BIG "), 1, nullptr); // fits: it starts below 2^24
    EXPECT_EQ(ResError(), noErr);
    Handle more = NewHandle(1);
    // This one would start after the 2^24-byte item, past the limit, so it is refused and its
    // handle stays the caller's to dispose.
    AddResource(more, typeCode("BIG "), 2, nullptr); // would start past 2^24
    EXPECT_EQ(ResError(), addResFailed);
    DisposeHandle(more);
    EXPECT_EQ(Count1Resources(typeCode("BIG ")), 1);

    DisposeHandle(resource);
    // DisposeHandle refuses the handle of a resource still in the map with nilHandleErr; a
    // resource's handle is freed by ReleaseResource or by closing the file.
    EXPECT_EQ(MemError(), nilHandleErr) << "a resource's handle is released, not disposed";
    CloseResFile(file);
}

// The limits hold wherever the change falls: a resource added to a type
// before the last, or one that grows, moves every item after it.
TEST_F(ResourceManagerTest, ChangesBeforeTheLastTypeAreCheckedToo)
{
    const QByteArray p = path("g");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    const ResFileRefNum file = createAndOpen(p);
    ASSERT_NE(file, 0);
    // On success the handle belongs to the map and is released; on failure it is still the
    // caller's and is disposed.
    const auto add = [](ResType type, ResID id, Size size) {
        Handle h = NewHandle(size);
        AddResource(h, type, id, nullptr);
        const OSErr added = ResError();
        if (added == noErr)
            ReleaseResource(h);
        else
            DisposeHandle(h);
        return added;
    };
    ASSERT_EQ(add(typeCode("BIG "), 1, 0xFFFFF0), noErr);
    // The 0xFFFFF4 start is the 0xFFFFF0 data of BIG 1 plus 4 bytes, so each data item takes 4
    // bytes beyond its size.
    ASSERT_EQ(add(typeCode("LAST"), 1, 1), noErr); // starts 0xFFFFF4 bytes in
    // BIG 2 sits before LAST: 0xFFFFF4 + 4 + 16 = 0x1000008, past 2^24, so it is refused.
    EXPECT_EQ(add(typeCode("BIG "), 2, 16), addResFailed) << "would move LAST past 2^24";
    // With 4 bytes: 0xFFFFF4 + 4 + 4 = 0xFFFFFC, still below 2^24.
    EXPECT_EQ(add(typeCode("BIG "), 2, 4), noErr) << "moves LAST to 0xFFFFFC";
    Handle big = Get1Resource(typeCode("BIG "), 1);
    ASSERT_NE(big, nullptr);
    // Growing BIG 1 by 8 puts LAST at 0xFFFFFC + 8 = 0x1000004, so WriteResource refuses the
    // change.
    SetHandleSize(big, 0xFFFFF8);
    WriteResource(big);
    EXPECT_EQ(ResError(), addResFailed) << "would move LAST past 2^24";
    // Shrinking by 8 instead moves LAST back to 0xFFFFF4, which WriteResource accepts.
    SetHandleSize(big, 0xFFFFF0 - 8);
    WriteResource(big);
    EXPECT_EQ(ResError(), noErr);
    ReleaseResource(big);
    CloseResFile(file);
    ASSERT_EQ(ResError(), noErr);
    rsrcfork::ResourceMap map;
    ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
    ASSERT_EQ(map.types.size(), 2u);
    EXPECT_EQ(map.types[0].resources.size(), 2u);
    // The size written to disk is the shrunk handle's, not the size at the add.
    EXPECT_EQ(map.types[0].resources[0].data.size(), 0xFFFFF0 - 8);
}

// A fork is laid out once, when it is written: each resource added costs
// the same however many the map holds.
TEST_F(ResourceManagerTest, AddingTypesGrowsLinearly)
{
    // Counts the runs so that each run, whatever its count, gets a path no other run has used.
    int made = 0;
    EXPECT_TRUE(childprocess::growsLinearly(
        "types added",
        [&](int count) {
            const QByteArray p = path(QByteArray("types" + QByteArray::number(++made)).constData());
            ASSERT_TRUE(testfiles::writeFile(p, "data"));
            const ResFileRefNum file = createAndOpen(p);
            ASSERT_NE(file, 0);
            for (int i = 0; i < count; ++i) {
                Handle h = NewHandle(4);
                std::memcpy(*h, "text", 4);
                // The letterCode(i) bytes are read as a 32-bit type code; each i gives a different
                // code, as the check on the type count shows.
                AddResource(h, rsrcfixture::getU32(rsrcfixture::letterCode(i), 0), 256, nullptr);
                ASSERT_EQ(ResError(), noErr) << i;
                WriteResource(h);
                ReleaseResource(h);
            }
            CloseResFile(file);
            ASSERT_EQ(ResError(), noErr);
            rsrcfork::ResourceMap map;
            ASSERT_EQ(rsrcfork::parse(forkOf(p), map), rsrcfork::FormatError::None);
            EXPECT_EQ(map.types.size(), size_t(count));
        },
        50));
}

TEST_F(ResourceManagerTest, UnknownHandlesAndFilesAreRefused)
{
    char fake[16] = {};
    char *master = fake;
    // The handle points at a stack pointer that no NewHandle returned, and every Memory and
    // Resource Manager call refuses it with nilHandleErr.
    Handle bogus = &master;
    EXPECT_EQ(GetHandleSize(bogus), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    ReleaseResource(bogus);
    EXPECT_EQ(ResError(), nilHandleErr);
    // No file is open in this test, so 0x7000 names none; refnum 0 is refused too, and the Count1
    // call on it reports resFNotFound.
    UseResFile(0x7000);
    EXPECT_EQ(ResError(), resFNotFound);
    UseResFile(0);
    EXPECT_EQ(Count1Types(), 0);
    EXPECT_EQ(ResError(), resFNotFound);
    CloseResFile(0x7000);
    EXPECT_EQ(ResError(), resFNotFound);
}

// Each thread keeps its own current file: two threads switching between
// their own forks in a tight loop never see the other's.
TEST_F(ResourceManagerTest, CurrentFileIsPerThread)
{
    const QByteArray one = fileWithFork("one");
    const QByteArray two = path("two");
    ASSERT_TRUE(testfiles::writeFile(two, ""));
    ASSERT_EQ(
        forks::writeResourceFork(two, rsrcfixture::fork({{"TWO ", {{2, std::nullopt, "2"}}}})),
        forks::Status::Ok);

    // mixed counts every iteration where one thread saw the other's state; go holds both threads
    // until both are started, so their loops overlap.
    std::atomic<int> mixed{0};
    std::atomic<bool> go{false};
    auto worker = [&](const QByteArray &p, ResType own, ResID id) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 150; ++i) {
            const ResFileRefNum file = open(p);
            for (int k = 0; k < 20; ++k) {
                Handle h = NewHandle(1);
                AddResource(h, own, ResID(id + k), nullptr);
                ReleaseResource(h);
                ResType first = 0;
                Get1IndType(&first, 1);
                // The current file must be this thread's own refnum, and its own type must have
                // resources.
                if (CurResFile() != file || Count1Resources(own) == 0 ||
                    (first != own && first != typeCode("TEXT")))
                    ++mixed;
            }
            CloseResFile(file);
        }
    };
    std::thread a(worker, one, typeCode("TEXT"), 1000);
    std::thread b(worker, two, typeCode("TWO "), 1000);
    // Both threads wait on go, so they begin switching files together rather than one after the
    // other.
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
