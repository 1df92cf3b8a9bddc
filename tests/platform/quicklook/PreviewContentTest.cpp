#include "quicklook/PreviewContent.h"

#include "support/TestFiles.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    for (const char *name : {"pipe", "folder", "missing"}) {
        SCOPED_TRACE(name);
        // A FIFO with no writer would block a read; it must not be read.
        const auto content = loadPreview(path(name), 1024);
        EXPECT_EQ(content.kind, Kind::Info);
        EXPECT_EQ(content.text.split('\n').value(0), QString::fromLatin1(name));
    }
}
