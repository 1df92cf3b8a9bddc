// Files shaped where a check and the reader it guards could see different
// things, where a reader's cost could outgrow its input, or where a repair
// could write what it does not own or what it would refuse to read: each
// shape at two sizes, each walked with changes on in a child whose memory
// and CPU time are capped. Each gets the row the sound reading gives, leaves
// what it must (its bytes, its holes), and the larger costs no more than
// its size allows.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/HostilePlists.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A Vim swap file (as file(1) describes it) for a file whose name ends in
// the words file(1) ends its description of an unreadable file with: its
// description ends "... file /home/user/notes no read permission". `size`
// bytes, the rest zero.
QByteArray vimSwapFile(int size)
{
    QByteArray swap(size, '\0');
    swap.replace(0, 10, QByteArray("b0VIM 8.2\0", 10));
    swap[24] = '\x01'; // process ID 1, little-endian
    swap.replace(28, 5, QByteArray("user\0", 5));
    swap.replace(68, 5, QByteArray("host\0", 5));
    const QByteArray name = "/home/user/notes no read permission";
    swap.replace(108, name.size(), name);
    return swap;
}

// A text clipping whose list holds `count` type codes, each with a few
// bytes: its fork gets `count` types.
QByteArray clippingOfTypes(int count)
{
    QByteArray body = "<dict><key>OSType-Data</key><dict>";
    for (int i = 0; i < count; ++i)
        body += "<key>" + rsrcfixture::letterCode(i) + "</key><data>dGV4dA==</data>";
    return classic::xmlPlist(body + "</dict></dict>");
}

QByteArray locationList()
{
    return classic::xmlPlist("<dict><key>URL</key><string>http://example.com/</string></dict>");
}

// What a shape's run leaves, checked after it; `path` is the file whose row
// is checked.
using After = std::function<void(const QByteArray &path, int n)>;

struct Shape {
    std::string name;
    // Makes the shape at size n in the empty folder `root`: the path of the
    // file whose row is checked.
    std::function<QByteArray(const QByteArray &root, int n)> make;
    int small;
    int factor;
    QString status;     // the file's row
    QByteArray logLine; // what the run logs of it, after the file's path; empty for nothing
    After after;        // what must hold after the run
};

// A file of `data(n)` named `fileName`, whose bytes the run leaves as they were.
Shape fileShape(std::string name, QByteArray fileName, std::function<QByteArray(int)> data,
                int small, int factor, QString status, QByteArray logLine)
{
    const auto made = std::make_shared<QByteArray>();
    return {std::move(name),
            [fileName, data, made](const QByteArray &root, int n) {
                const QByteArray path = root + '/' + fileName;
                *made = data(n);
                EXPECT_TRUE(testfiles::writeFile(path, *made));
                return path;
            },
            small,
            factor,
            std::move(status),
            std::move(logLine),
            [made](const QByteArray &path, int) { EXPECT_EQ(testfiles::readFile(path), *made); }};
}

std::vector<Shape> shapes()
{
    std::vector<Shape> out;
    // The markup whose cost in the stream reader grows with the square of
    // its size, spelt in a codec the declaration names: a property list is
    // UTF-8, so the list is refused as it stands.
    const struct {
        const char *name;
        hostile::XmlMarkup markup;
        int small;
    } markups[] = {
        {"attributes on the root", hostile::XmlMarkup::Attributes, 1000},
        {"namespace declarations", hostile::XmlMarkup::Namespaces, 250},
        {"attribute defaults", hostile::XmlMarkup::AttributeDefaults, 250},
    };
    for (const hostile::Spelling spelling : {hostile::Spelling::Utf7, hostile::Spelling::Ebcdic}) {
        for (const auto &m : markups) {
            const hostile::XmlMarkup markup = m.markup;
            out.push_back(fileShape(
                std::string(m.name) + " in " + hostile::spellingName(spelling), "Location.webloc",
                [markup, spelling](int n) {
                    return hostile::spelt(hostile::xmlMarkup(markup, n), spelling);
                },
                m.small, 64, QStringLiteral("failed"), {}));
        }
    }
    // A description that only ends in file(1)'s words for an unreadable
    // file is the file's own text: a readable file gets its type.
    out.push_back(fileShape("file(1) description ending like its own phrase", "notes", vimSwapFile,
                            4096, 16, QStringLiteral("missing extension"), {}));
    // Its fork is written in one layout of its map, not one per type.
    out.push_back(fileShape("clipping of many types", "Types.textClipping", clippingOfTypes, 50, 64,
                            QStringLiteral("\u221a (updated)"), "Add rsrc fork to '"));

    // A Finder-info entry of n MiB, its 32 bytes, a hole, then bytes the
    // program does not own: the repair carries them by range, holes kept,
    // so the companion takes as little disk after the run as before.
    const QByteArray end = "not the program's bytes";
    out.push_back({"sparse Finder-info entry",
                   [end](const QByteArray &root, int n) {
                       const QByteArray path = root + "/Place.webloc";
                       EXPECT_TRUE(testfiles::writeFile(path, locationList()));
                       EXPECT_TRUE(fixture::writeSparseFinderInfoCompanion(
                           forks::companionPath(path), fixture::finderInfo("ilht", "MACS"),
                           int64_t(n) << 20, end));
                       return path;
                   },
                   1, 64, QStringLiteral("\u221a (updated)"), "Add rsrc fork to '",
                   [end](const QByteArray &path, int n) {
                       const QByteArray companion = forks::companionPath(path);
                       struct stat st {};
                       ASSERT_EQ(::stat(companion.constData(), &st), 0);
                       EXPECT_LT(st.st_blocks * 512, 1 << 20) << "MiB of Finder info: " << n;
                       forks::appledouble::Companion read;
                       ASSERT_EQ(forks::readCompanion(path, read), forks::Status::Ok);
                       EXPECT_NE(read.find(forks::kEntryResourceFork), nullptr);
                       const forks::appledouble::Entry *info = read.find(forks::kEntryFinderInfo);
                       ASSERT_NE(info, nullptr);
                       EXPECT_EQ(info->length(), int64_t(n) << 20);
                       QByteArray tail(end.size(), '\0');
                       const int fd = ::open(companion.constData(), O_RDONLY | O_CLOEXEC);
                       ASSERT_GE(fd, 0);
                       EXPECT_EQ(::pread(fd, tail.data(), size_t(tail.size()),
                                         off_t(info->originalOffset + info->length() - end.size())),
                                 end.size());
                       ::close(fd);
                       EXPECT_EQ(tail, end);
                   }});
    // A companion with as many entries as one may hold, each of n bytes:
    // the fork the location needs would be a 33rd, so the change fails in
    // words and writes nothing.
    out.push_back({"33rd entry",
                   [](const QByteArray &root, int n) {
                       const QByteArray path = root + "/Place.webloc";
                       EXPECT_TRUE(testfiles::writeFile(path, locationList()));
                       std::vector<fixture::RawEntry> entries;
                       for (uint32_t id = 10; id < 10 + 32; ++id)
                           entries.push_back({id, QByteArray(n, char('a' + id % 26))});
                       EXPECT_TRUE(testfiles::writeFile(forks::companionPath(path),
                                                        fixture::companion(entries)));
                       return path;
                   },
                   64,
                   64,
                   QStringLiteral("failed (companion full)"),
                   {},
                   [](const QByteArray &path, int n) {
                       std::vector<fixture::RawEntry> entries;
                       for (uint32_t id = 10; id < 10 + 32; ++id)
                           entries.push_back({id, QByteArray(n, char('a' + id % 26))});
                       EXPECT_EQ(testfiles::readFile(forks::companionPath(path)),
                                 fixture::companion(entries));
                       EXPECT_EQ(testfiles::readFile(path), locationList());
                   }});
    // A folder whose companion says it is an alias, holding n files: Finder
    // flags count for regular files only, so it is walked and its files
    // get their rows.
    out.push_back({"alias-flagged folder",
                   [](const QByteArray &root, int n) {
                       const QByteArray folder = root + "/Folder";
                       EXPECT_EQ(::mkdir(folder.constData(), 0755), 0);
                       EXPECT_EQ(forks::writeFinderInfo(
                                     folder, fixture::finderInfo("fold", "MACS", forks::kIsAlias)),
                                 forks::Status::Ok);
                       for (int i = 1; i < n; ++i)
                           EXPECT_TRUE(testfiles::writeFile(
                               folder + "/note" + QByteArray::number(i) + ".txt", "text\n"));
                       const QByteArray path = folder + "/Clip.textClipping";
                       EXPECT_TRUE(testfiles::writeFile(path, clippingOfTypes(1)));
                       return path;
                   },
                   16, 64, QStringLiteral("\u221a (updated)"), "Add rsrc fork to '",
                   [](const QByteArray &path, int) {
                       EXPECT_EQ(testfiles::readFile(path), clippingOfTypes(1));
                   }});
    return out;
}

TEST(ReaderShapes, EachGetsItsRowAndCostsNoMoreThanItsSize)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    HeadlessWindow loadsTheTables;
    int shapeNumber = 0;
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.name);
        // The runs happen in a child: each shape's get their own folder.
        const QByteArray folder = base + "/shape" + QByteArray::number(++shapeNumber);
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        int run = 0;
        EXPECT_TRUE(childprocess::growsLinearly(
            shape.name.c_str(),
            [&](int n) {
                const QByteArray root = folder + "/run" + QByteArray::number(++run);
                ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
                const QByteArray path = shape.make(root, n);
                const ScopedLog log;
                HeadlessWindow window;
                window.updateChk = true;
                window.queue(root);
                ASSERT_TRUE(window.runToEnd());
                const ProcessingResult *row = window.resultFor(path);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->status, shape.status);
                shape.after(path, n);
                EXPECT_EQ(log.lines(), shape.logLine.isEmpty()
                                           ? QList<QByteArray>{}
                                           : QList<QByteArray>{shape.logLine + path + "'"});
            },
            shape.small, shape.factor));
    }
}

} // namespace
