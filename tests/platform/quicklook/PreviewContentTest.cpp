#include "quicklook/PreviewContent.h"

#include "fixtures/ClassicFiles.h"
#include "forks/WritePoints.h"
#include "support/ChildProcess.h"
#include "support/HostileImages.h"
#include "support/Needs.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVELO_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVELO_SANITIZER_HEAP 1
#endif
#endif
#ifdef TARVELO_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using quicklook::loadPreview;
using Kind = quicklook::PreviewContent::Kind;

namespace {

QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class PreviewContentTest : public ::testing::Test {
protected:
    QByteArray path(const char *name) const { return QFile::encodeName(dir.path()) + '/' + name; }
    QByteArray write(const char *name, const QByteArray &data) const
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, data));
        return p;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PreviewContentTest, TellsTextImagesAndOtherData)
{
    struct Case {
        const char *name;
        QByteArray data;
        Kind kind;
        QString text; // the text, or a line the info must hold
    };
    const Case cases[] = {
        {"notes", "caf\xC3\xA9\nline two\n", Kind::Text, QStringLiteral("café\nline two\n")},
        // A text type that is not UTF-8 reads as Mac Roman (0x8E is é).
        {"old.txt", "caf\x8E", Kind::Text, QStringLiteral("café")},
        {"picture.dat", pngBytes(), Kind::Image, QString()},
        {"blob.bin", QByteArray("\x00\x01\x02\x03", 4), Kind::Info,
         QStringLiteral("Size: 4 bytes")},
        {"empty", QByteArray(), Kind::Info, QStringLiteral("Size: 0 bytes")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = loadPreview(write(c.name, c.data), 1024);
        EXPECT_EQ(content.kind, c.kind);
        if (c.kind == Kind::Image)
            EXPECT_EQ(content.image.size(), QSize(3, 2));
        else if (c.kind == Kind::Text)
            EXPECT_EQ(content.text, c.text);
        else
            EXPECT_TRUE(content.text.split('\n').contains(c.text)) << content.text.toStdString();
    }
}

// Bytes the heap holds now.
size_t heapInUse()
{
#ifdef TARVELO_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A PNG whose chunk declares more bytes than the file holds, its header
// whole or cut too, previewed in a child: the heap never holds more than a
// few MiB over what it held before, whatever the chunk declares (the
// decoder would take the declared length at its word). The heap is looked
// at each time the decoder reads, when what it allocated for a chunk is
// held.
TEST_F(PreviewContentTest, AChunkDeclaringMoreThanTheFileHoldsTakesNoMemory)
{
    using hostileimages::pngWithCutChunk;
    struct Case {
        const char *name;
        QByteArray data;
    };
    const QByteArray whole = pngWithCutChunk("zTXt", 20, 20).append(QByteArray(4, '\0'));
    const Case cases[] = {
        {"ztxt 128 MiB.png", pngWithCutChunk("zTXt", 134221823, 12000)},
        {"ztxt 2 GiB.png", pngWithCutChunk("zTXt", 0x7fffffff, 12000)},
        {"private 128 MiB.png", pngWithCutChunk("prVt", 134221823, 12000)},
        {"ztxt header only.png", pngWithCutChunk("zTXt", 134221823, 2)},
        {"after a whole chunk.png", whole + pngWithCutChunk("zTXt", 134221823, 100).mid(33)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray p = write(c.name, c.data);
        const int status = childprocess::runCapped(
            childprocess::kHostileAddressSpace, childprocess::kHostileCpuSeconds, [&p] {
                const size_t before = heapInUse();
                std::atomic<size_t> peak{before};
                quicklook::testing::setImageReadHook([&peak] {
                    const size_t now = heapInUse();
                    size_t seen = peak.load();
                    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                    }
                });
                const auto content = loadPreview(p, 4 << 20);
                quicklook::testing::setImageReadHook(nullptr);
                const size_t grown = peak.load() - before;
                std::fprintf(stderr, "heap grew by %zu bytes\n", grown);
                if (content.kind != Kind::Info)
                    return 1;
                return grown < (size_t(8) << 20) ? 0 : 2;
            });
        EXPECT_EQ(status, 0) << "1: not shown as info, 2: the heap grew by the declared length, "
                                "-1: ended at a cap";
    }
}

TEST_F(PreviewContentTest, ReadsNoMoreThanTheLimit)
{
    // The limit falls inside a two-byte character: still text, cut there.
    const QByteArray p = write("long.txt", QByteArray(9, 'a') + "\xC3\xA9" + QByteArray(100, 'b'));
    const auto content = loadPreview(p, 10);
    EXPECT_EQ(content.kind, Kind::Text);
    EXPECT_TRUE(content.truncated);
    EXPECT_EQ(content.text, QString(9, u'a'));
}

TEST_F(PreviewContentTest, NeverReadsFoldersFifosOrMissingItems)
{
    ASSERT_EQ(::mkfifo(path("pipe").constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // A link, even to a text, is an item of its own: never followed.
    write("target.txt", "text");
    ASSERT_EQ(::symlink("target.txt", path("link").constData()), 0);
    for (const char *name : {"pipe", "folder", "missing", "link"}) {
        SCOPED_TRACE(name);
        // A FIFO with no writer would block a read; it must not be read.
        const auto content = loadPreview(path(name), 1024);
        EXPECT_EQ(content.kind, Kind::Info);
        EXPECT_EQ(content.text.split('\n').value(0), QString::fromLatin1(name));
    }
}

namespace {

QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}

QByteArray binaryPlist(const QString &outerKey, const QString &innerKey, const QByteArray &data)
{
    using plist::Node;
    QString error;
    return plist::writeBinary(
        Node::makeDictionary(
            {{outerKey, Node::makeDictionary({{innerKey, Node::makeData(data)}})}}),
        &error);
}

QByteArray binaryArray()
{
    QString error;
    return plist::writeBinary(
        plist::Node::makeArray({plist::Node::makeString(QStringLiteral("x"))}), &error);
}

} // namespace

TEST_F(PreviewContentTest, ShowsTheTextOfClippingsAndTheUrlOfLocations)
{
    using classic::File;
    using classic::FinderInfo;
    struct Case {
        File file;
        QString text;
    };
    const QByteArray other = "not this one";
    const Case cases[] = {
        // Resources with ID 256: 'utf8' before 'utxt' before 'TEXT'.
        {File("utf8.textClipping", {},
              {{"TEXT", {{256, {}, other}}},
               {"utxt", {{256, {}, utf16be(QStringLiteral("nor this"))}}},
               {"utf8", {{256, {}, "caf\xC3\xA9 \xE2\x82\xAC"}}}}),
         QStringLiteral("café €")},
        {File("utxt.textClipping", {},
              {{"TEXT", {{256, {}, other}}},
               {"utxt", {{256, {}, utf16be(QStringLiteral("Ünïcode \u2603"))}}},
               {"utf8", {{128, {}, "wrong ID"}}}}),
         QStringLiteral("Ünïcode \u2603")},
        // Found by its type code alone; classic text is Mac Roman with CR.
        {File("Clipping", {}, {{"TEXT", {{256, {}, "caf\x8E\rline two"}}}},
              FinderInfo("clpt", "MACS")),
         QStringLiteral("café\nline two")},
        // Only a data fork, as a current system writes it.
        {File("modern.textClipping",
              classic::xmlPlist("<dict><key>UTI-Data</key><dict>"
                                "<key>public.utf8-plain-text</key><data>aMOpbGxv</data>"
                                "</dict></dict>")),
         QStringLiteral("héllo")},
        // UTF-16 of a current system is in its own, little-endian, order.
        {File("utf16.textClipping",
              binaryPlist(QStringLiteral("UTI-Data"), QStringLiteral("public.utf16-plain-text"),
                          QByteArray("\x3C\x26h\0i\0", 6))),
         QStringLiteral("\u263Chi")},
        // The data fork a repair writes from classic resources.
        {File("repaired.textClipping",
              binaryPlist(QStringLiteral("OSType-Data"), QStringLiteral("TEXT"), "na\x95ve")),
         QStringLiteral("naïve")},
        // 'url ' before 'TEXT'.
        {File("Link", {},
              {{"TEXT", {{256, {}, other}}}, {"url ", {{256, {}, "http://example.com/a"}}}},
              FinderInfo("ilht", "MACS")),
         QStringLiteral("http://example.com/a")},
        {File("site.webloc", classic::webloc("https://example.org/?q=1&amp;r=2")),
         QStringLiteral("https://example.org/?q=1&r=2")},
        {File("binary.webloc", classic::binaryWebloc(QStringLiteral("ftp://example.net/f"))),
         QStringLiteral("ftp://example.net/f")},
    };
    const QByteArray root = QFile::encodeName(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.name.constData());
        ASSERT_TRUE(classic::write(root, c.file));
        const auto content = loadPreview(root + '/' + c.file.name, 1024);
        EXPECT_EQ(content.kind, Kind::Text);
        EXPECT_EQ(content.text, c.text);
        EXPECT_FALSE(content.truncated);
    }
}

TEST_F(PreviewContentTest, ClippingsAndLocationsWithoutContentShowTheirInfo)
{
    using classic::File;
    const QByteArray root = QFile::encodeName(dir.path());
    const File files[] = {
        File("styled.textClipping", {}, {{"styl", {{256, {}, "style"}}}}),
        File("empty.textClipping", {}, {{"utf8", {{256, {}, ""}}}}),
        File("array.textClipping", binaryArray()),
        File("upper.webloc", {}, {{"URL ", {{256, {}, "http://example.com"}}}}),
    };
    for (const File &file : files)
        ASSERT_TRUE(classic::write(root, file));
    // A fork that is no resource fork, and one larger than any classic fork
    // (a hole on the disk) that must not be loaded.
    ASSERT_TRUE(testfiles::writeFile(root + "/garbage.textClipping", {}));
    ASSERT_EQ(forks::writeResourceFork(root + "/garbage.textClipping", QByteArray(300, '\x7F'),
                                       forks::ReservedArea::AsGiven),
              forks::Status::Ok);
    ASSERT_TRUE(testfiles::writeFile(root + "/huge.textClipping", {}));
    ASSERT_TRUE(fixture::writeSparseCompanion(
        forks::companionPath(root + "/huge.textClipping"), fixture::finderInfo("clpt", "MACS"),
        int64_t(32) << 20, rsrcfixture::fork({{"utf8", {{256, {}, "x"}}}}), QByteArray(16, '\0')));
    for (const char *name : {"styled.textClipping", "empty.textClipping", "array.textClipping",
                             "garbage.textClipping", "huge.textClipping", "upper.webloc"}) {
        SCOPED_TRACE(name);
        const auto content = loadPreview(root + '/' + name, 1024);
        EXPECT_EQ(content.kind, Kind::Info);
        EXPECT_TRUE(content.text.split('\n').contains(
            QByteArray(name).endsWith(".webloc") ? QStringLiteral("Kind: Web Internet Location")
                                                 : QStringLiteral("Kind: Text Clipping")))
            << content.text.toStdString();
    }
}

// Kilobytes of the process's resident memory (VmRSS) or its peak since
// the last reset (VmHWM); -1 when they cannot be read.
long residentKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// How far the resident memory of a child rose above where it stood while
// it ran work(), in bytes; -1 when that cannot be measured here. Large
// blocks are mapped afresh and given back (no resident memory freed
// earlier is reused), so what work() held at once is what is counted.
template <class Work> long long peakGrowth(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        long long growth = -1;
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const long before = residentKiB("VmRSS:");
        if (before >= 0 && clear.open(QIODevice::WriteOnly) && clear.write("5") == 1) {
            clear.close();
            work();
            const long peak = residentKiB("VmHWM:");
            if (peak >= 0)
                growth = (long long)(peak - before) * 1024;
        }
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    long long growth = -1;
    if (pid < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return growth;
}

// A clipping's fork is held once while its text is taken from it: a 15 MiB
// fork whose text is one item costs the fork and what is shown of it, not
// a copy of every item besides.
TEST_F(PreviewContentTest, HoldsAClippingsForkOnce)
{
    const QByteArray root = QFile::encodeName(dir.path());
    constexpr int kText = 15 << 20;
    ASSERT_TRUE(
        classic::write(root, classic::File("large.textClipping", {},
                                           {{"utf8", {{256, {}, QByteArray(kText, 'a')}}}})));
    const long long growth =
        peakGrowth([&] { (void)loadPreview(root + "/large.textClipping", 1024); });
    ASSERT_GE(growth, 0) << "the resident memory cannot be measured here";
    EXPECT_LT(growth, kText + kText / 2);
    const auto content = loadPreview(root + "/large.textClipping", 1024);
    EXPECT_EQ(content.kind, Kind::Text);
    EXPECT_EQ(content.text, QString(1024, u'a'));
    EXPECT_TRUE(content.truncated);
}

// The same fork when the memory to hold it cannot be had: the file could
// not be read, and the preview says why, never the file's details as if it
// had no fork.
TEST_F(PreviewContentTest, SaysWhenTheMemoryToReadAForkCannotBeHad)
{
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(
        classic::write(root, classic::File("large.textClipping", {},
                                           {{"utf8", {{256, {}, QByteArray(15 << 20, 'a')}}}})));
    const int status = childprocess::run([&] {
        if (!childprocess::limitAddressSpaceToHeadroom(1 << 20))
            return 90;
        quicklook::PreviewContent content;
        {
            // The fork's 15 MiB cannot be had, what the rest takes can.
            const childprocess::HeapTaken taken(8 << 20);
            content = loadPreview(root + "/large.textClipping", 1024);
        }
        if (content.kind != Kind::Info)
            return 1;
        return content.text == QStringLiteral("No preview: the file could not be read.\n"
                                              "Resource fork: not enough memory to read its "
                                              "15728950 bytes.")
                   ? 0
                   : 2;
    });
    if (status == 90)
        TARVELO_NEEDS_BUILD(!childprocess::kSanitized,
                            "the sanitizers cannot cap the address space");
    EXPECT_EQ(status, 0) << "1: not shown as info, 2: not said why, -1 or 125: the program ended";
}

TEST_F(PreviewContentTest, ShowsClippingContentUpToTheLimit)
{
    const QByteArray root = QFile::encodeName(dir.path());
    // The limit falls inside the fourth UTF-16 character.
    ASSERT_TRUE(classic::write(
        root, classic::File("classic.textClipping", {},
                            {{"utxt", {{256, {}, utf16be(QStringLiteral("abcdefgh"))}}}})));
    // A data fork longer than the limit is still read whole as a list.
    ASSERT_TRUE(classic::write(
        root, classic::File("modern.textClipping",
                            binaryPlist(QStringLiteral("UTI-Data"),
                                        QStringLiteral("public.utf8-plain-text"),
                                        QByteArray(40, 'x') + QByteArray(200, 'y')))));
    struct Case {
        const char *name;
        qint64 limit;
        QString text;
    } const cases[] = {
        {"classic.textClipping", 7, QStringLiteral("abc")},
        {"modern.textClipping", 40, QString(40, u'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = loadPreview(root + '/' + c.name, c.limit);
        EXPECT_EQ(content.kind, Kind::Text);
        EXPECT_EQ(content.text, c.text);
        EXPECT_TRUE(content.truncated);
    }
}

// A file or companion that is there but could not be looked at or read is
// said to be so, with the system's reason; what was read of it is never
// shown as its content.
TEST_F(PreviewContentTest, AFailedReadIsToldNeverShownAsContent)
{
    using syscallfaults::Call;
    using syscallfaults::Fault;
    const QByteArray root = QFile::encodeName(dir.path());
    write("notes.txt", "some text\n");
    ASSERT_TRUE(classic::write(
        root, classic::File("clip.textClipping", {}, {{"utf8", {{256, {}, "hello"}}}})));
    ASSERT_TRUE(
        classic::write(root, classic::File("long.textClipping",
                                           binaryPlist(QStringLiteral("UTI-Data"),
                                                       QStringLiteral("public.utf8-plain-text"),
                                                       QByteArray(200, 'x')))));
    ASSERT_EQ(::symlink("loop", path("loop").constData()), 0);
    struct Case {
        const char *name;
        Fault fault;
        Fault second;
        const char *reason;
    } const cases[] = {
        {"notes.txt", {Call::Open, 1, EACCES, "/notes.txt"}, {}, "Permission denied."},
        {"notes.txt", {Call::Read, 1, EIO, "/notes.txt"}, {}, "Input/output error."},
        // The whole data fork, read after its first bytes.
        {"long.textClipping",
         {Call::Read, 2, EIO, "/long.textClipping"},
         {},
         "Input/output error."},
        // Both reads of the companion: measuring the fork, then loading it.
        {"clip.textClipping",
         {Call::Read, 1, EIO, "/._clip.textClipping"},
         {Call::Read, 2, EIO},
         "Resource fork: cannot read companion: Input/output error."},
        // A link at the end is not followed (an item of its own); a loop on
        // the way to the file is an error.
        {"loop/notes.txt", {}, {}, "Too many levels of symbolic links."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + syscallfaults::nameOf(c.fault.call));
        quicklook::PreviewContent content;
        // Only calls of threads other than the arming one fail.
        syscallfaults::arm(c.fault, c.second);
        std::thread([&] { content = loadPreview(path(c.name), 40); }).join();
        const bool fired = syscallfaults::fired();
        syscallfaults::disarm();
        EXPECT_EQ(fired, c.fault.occurrence != 0);
        EXPECT_EQ(content.kind, Kind::Info);
        EXPECT_EQ(content.text.toStdString(),
                  std::string("No preview: the file could not be read.\n") + c.reason);
    }
}

namespace {

QByteArray gSwapName; // the regular file that a FIFO replaces
QByteArray gFifoName; // the FIFO, under another name until then

void swapInTheFifo(const char *point)
{
    if (std::strcmp(point, quicklook::kPreviewLookedAtPoint) == 0 && !gFifoName.isEmpty())
        ::rename(gFifoName.constData(), gSwapName.constData());
}

} // namespace

// A FIFO put in place of the file between the look at it and its opening is
// never opened (nor anything of it touched): the file looked at is the one
// read, through its descriptor.
TEST_F(PreviewContentTest, AFifoSwappedInIsNeverOpened)
{
    gSwapName = write("notes.txt", "the file looked at\n");
    gFifoName = path("fifo");
    ASSERT_EQ(::mkfifo(gFifoName.constData(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, gFifoName.constData(), IN_OPEN | IN_ACCESS), 0);
    forks::setWritePointHook(&swapInTheFifo);
    const auto content = loadPreview(gSwapName, 1024);
    forks::setWritePointHook(nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(gSwapName.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the swap did not happen";
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watch);
    EXPECT_EQ(content.kind, Kind::Text);
    EXPECT_EQ(content.text, QStringLiteral("the file looked at\n"));
    gFifoName.clear();
}
