// Files shaped where a check and the reader it guards could see different
// things, or where a reader's cost could outgrow its input: each shape at
// two sizes in one run of the engine, in a child whose memory and CPU time
// are capped. Each gets the row the sound reading gives, and the larger
// costs no more than its size allows.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/CappedChecks.h"
#include "support/HostilePlists.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

struct Shape {
    std::string name;
    QByteArray fileName;
    std::function<QByteArray(int)> data;
    int small;
    int factor;
    QString status;     // the file's row
    QByteArray logLine; // what the run logs of it, after the file's path; empty for nothing
};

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
            out.push_back({std::string(m.name) + " in " + hostile::spellingName(spelling),
                           "Location.webloc",
                           [markup, spelling](int n) {
                               return hostile::spelt(hostile::xmlMarkup(markup, n), spelling);
                           },
                           m.small,
                           64,
                           QStringLiteral("failed"),
                           {}});
        }
    }
    // A description that only ends in file(1)'s words for an unreadable
    // file is the file's own text: a readable file gets its type.
    out.push_back({"file(1) description ending like its own phrase",
                   "notes",
                   vimSwapFile,
                   4096,
                   16,
                   QStringLiteral("missing extension"),
                   {}});
    // Its fork is written in one layout of its map, not one per type.
    out.push_back({"clipping of many types", "Types.textClipping", clippingOfTypes, 50, 64,
                   QStringLiteral("√ (updated)"), "Add rsrc fork to '"});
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
                const QByteArray path = root + '/' + shape.fileName;
                const QByteArray data = shape.data(n);
                ASSERT_TRUE(testfiles::writeFile(path, data));
                const ScopedLog log;
                HeadlessWindow window;
                window.updateChk = true;
                window.queue(path);
                ASSERT_TRUE(window.runToEnd());
                const ProcessingResult *row = window.resultFor(path);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->status, shape.status);
                EXPECT_EQ(testfiles::readFile(path), data);
                EXPECT_EQ(log.lines(), shape.logLine.isEmpty()
                                           ? QList<QByteArray>{}
                                           : QList<QByteArray>{shape.logLine + path + "'"});
            },
            shape.small, shape.factor));
    }
}

} // namespace
