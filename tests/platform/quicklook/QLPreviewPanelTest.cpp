#include "quicklook/QLPreviewPanel.h"

#include "PanelTestSupport.h"

#include "quicklook/PreviewLoader.h"
#include "quicklook/QLPreviewWindow.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/HostileImages.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QPlainTextEdit>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A panel over a fixed list that records the events it is handed and
// consumes them when told to.
class ListPanel final : public ItemListPanel {
public:
    std::vector<QLEvent> events;
    bool consume = false;

protected:
    bool handleEvent(const QLEvent &event) override
    {
        if (event.type == QLEvent::kKeyDown) // not the modifier keys alone
            events.push_back(event);
        return consume;
    }
};

class QLPreviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        ASSERT_TRUE(testfiles::writeFile(base + "a.txt", "first"));
        ASSERT_TRUE(testfiles::writeFile(base + "b.bin", QByteArray("\0\1", 2)));
        panel.items = {FolderItem::fromNativePath(base + "a.txt"),
                       FolderItem::fromNativePath(base + "b.bin")};
        ASSERT_TRUE(shownAndPrepared(panel));
    }
    QTemporaryDir dir;
    ListPanel panel;
};

} // namespace

TEST_F(QLPreviewPanelTest, ShowsTheFirstItemAsKeyWindow)
{
    EXPECT_EQ(QLPreviewPanel::sharedPreviewPanel(), &panel);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isKeyWindow());
    EXPECT_EQ(panel.currentPreviewItem(), panel.items[0]);
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Text);
    EXPECT_EQ(panel.previewText(), QStringLiteral("first"));
    EXPECT_EQ(panel.window()->windowTitle(), QStringLiteral("a.txt (1 of 2)"));
}

TEST_F(QLPreviewPanelTest, CurrentItemStepsWithinTheList)
{
    panel.setCurrentPreviewItemIndex(1);
    EXPECT_EQ(panel.currentPreviewItem(), panel.items[1]);
    ASSERT_TRUE(prepared(panel));
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Info);
    panel.setCurrentPreviewItemIndex(2); // no such item: unchanged
    EXPECT_EQ(panel.currentPreviewItemIndex(), 1);
    // Unhandled arrows step through the items themselves.
    QTest::keyClick(panel.window(), Qt::Key_Left);
    EXPECT_EQ(panel.currentPreviewItemIndex(), 0);
    // A reload with fewer items keeps the index in range.
    panel.setCurrentPreviewItemIndex(1);
    panel.items.resize(1);
    panel.reloadData();
    EXPECT_EQ(panel.currentPreviewItemIndex(), 0);
    ASSERT_TRUE(prepared(panel));
    EXPECT_EQ(panel.previewText(), QStringLiteral("first"));
}

TEST_F(QLPreviewPanelTest, HandsKeysToTheHandlerFirst)
{
    panel.consume = true;
    QTest::keyClick(panel.window(), Qt::Key_Right);
    QTest::keyClick(panel.window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(panel.window(), Qt::Key_Escape);
    ASSERT_EQ(panel.events.size(), 3u);
    EXPECT_EQ(panel.events[0].type, QLEvent::kKeyDown);
    EXPECT_EQ(panel.events[0].keyCode, QLEvent::kKeyRightArrow);
    EXPECT_EQ(panel.events[1].keyCode, QLEvent::kKeyO);
    EXPECT_EQ(panel.events[1].modifierFlags, QLEvent::kCommandKeyMask | QLEvent::kShiftKeyMask);
    EXPECT_EQ(panel.events[1].characters, QStringLiteral("O"));
    // Consumed: neither the step nor the close happened.
    EXPECT_EQ(panel.currentPreviewItemIndex(), 0);
    EXPECT_TRUE(panel.isVisible());

    panel.consume = false;
    QTest::keyClick(panel.window(), Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.isKeyWindow());
}

TEST_F(QLPreviewPanelTest, LosesKeyStateWhenAnotherWindowIsActivated)
{
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, waits::kBackstopSeconds * 1000));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.isKeyWindow());
}

// Each shape at two sizes, shown and painted: the larger costs no more than
// its length allows, and the text shown is the text read.
TEST_F(QLPreviewPanelTest, TextLayoutCostGrowsLinearlyWithTheText)
{
    struct Shape {
        const char *name;
        QString (*make)(int n);
    };
    const Shape shapes[] = {
        {"one unbroken line", [](int n) { return QString(n, u'x'); }},
        {"combining marks", [](int n) { return u'a' + QString(n, QChar(0x0301)); }},
        {"mixed directions", [](int n) { return QStringLiteral("a\u05D0").repeated(n / 2); }},
        {"surrogate pairs", [](int n) { return QStringLiteral("\U0001F600").repeated(n / 2); }},
        {"short lines", [](int n) { return QStringLiteral("ab\n").repeated(n / 3); }},
        {"line separators", [](int n) { return QStringLiteral("ab\u2028").repeated(n / 3); }},
        {"line breaks", [](int n) { return QString(n, u'\n'); }},
    };
    QLPreviewWindow window(&panel);
    window.show();
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        EXPECT_TRUE(childprocess::growsLinearly(
            shape.name,
            [&](int n) {
                quicklook::PreviewContent content;
                content.kind = quicklook::PreviewContent::Kind::Text;
                content.text = shape.make(n);
                window.showContent(content);
                while (!window.textComplete()) // laid out in parts
                    QCoreApplication::processEvents();
                window.grab();
                const QString shown = window.findChild<QPlainTextEdit *>()->toPlainText();
                // What previewText() gives, lines past the cap left out.
                QString read = quicklook::previewText(content);
                EXPECT_EQ(shown.size() - shown.count(u'\n'),
                          read.size() - read.count(u'\n') - read.count(QChar::LineSeparator));
            },
            1 << 14));
    }
}

// Long lines are broken, never inside a character; a cut is said.
TEST(PreviewText, BreaksLongLinesAndSaysWhereTheContentWasCut)
{
    using quicklook::kMaxPreviewLineChars;
    quicklook::PreviewContent content;
    content.text = QString(kMaxPreviewLineChars - 1, u'a') + QStringLiteral("\U0001F600b\n") +
                   QString(2 * kMaxPreviewLineChars, u'c');
    const QStringList lines = quicklook::previewText(content).split(u'\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString(kMaxPreviewLineChars - 1, u'a') + QStringLiteral("\U0001F600"));
    EXPECT_EQ(lines[1], QStringLiteral("b"));
    EXPECT_EQ(lines[2], QString(kMaxPreviewLineChars, u'c'));
    EXPECT_EQ(lines[3], QString(kMaxPreviewLineChars, u'c'));
    EXPECT_FALSE(quicklook::previewText(content).contains(u'['));

    // Words are kept whole: a long line of words breaks after a space.
    content.text = QStringLiteral("seven words ").repeated(200);
    const QStringList wrapped = quicklook::previewText(content).split(u'\n');
    ASSERT_GT(wrapped.size(), 2);
    for (const QString &line : wrapped) {
        EXPECT_LE(line.size(), kMaxPreviewLineChars);
        EXPECT_TRUE(line.endsWith(u' ')) << line.right(20).toStdString();
    }
    EXPECT_EQ(wrapped.join(QString()), content.text);

    content.text = QStringLiteral("short\rlines\u2029stay");
    EXPECT_EQ(quicklook::previewText(content), content.text);
    content.truncated = true;
    EXPECT_TRUE(quicklook::previewText(content).startsWith(content.text + u'\n'));
    EXPECT_TRUE(quicklook::previewText(content).contains(QStringLiteral("only the beginning")));
}

// The lines shown are capped as the bytes are: 4 MiB of line breaks lay
// out as kMaxPreviewLines lines and the line that says the preview shows
// only the beginning (a CR LF pair is one line end).
TEST(PreviewText, CapsTheLinesShownAndSaysSo)
{
    using quicklook::kMaxPreviewLines;
    quicklook::PreviewContent content;
    for (const QString &text :
         {QString(4 << 20, u'\n'), QStringLiteral("\r\n").repeated(kMaxPreviewLines + 1),
          QStringLiteral("a\u2028").repeated(kMaxPreviewLines + 5)}) {
        content.text = text;
        const QString shown = quicklook::previewText(content);
        const QStringList lines = shown.split(u'\n');
        EXPECT_EQ(lines.size(), kMaxPreviewLines + 2);
        EXPECT_EQ(lines.last(), QStringLiteral("[The preview shows only the beginning of the "
                                               "content.]"));
    }
    content.text = QString(kMaxPreviewLines - 1, u'\n');
    EXPECT_EQ(quicklook::previewText(content), content.text);
}

// A text of line breaks read whole (4 MiB) and a small one, laid out and
// painted as the panel does, in a child under a cap of CPU time and of
// memory: each line is a block of the document, so the lines laid out are
// capped.
TEST_F(QLPreviewPanelTest, LineBreakTextsAreBounded)
{
    QLPreviewWindow window(&panel);
    window.show();
    for (const qsizetype size : {qsizetype(64) << 10, qsizetype(4) << 20}) {
        SCOPED_TRACE(size);
        const QByteArray path = QFile::encodeName(dir.path()) + "/breaks.txt";
        ASSERT_TRUE(testfiles::writeFile(path, QByteArray(size, '\n')));
        const int status = childprocess::run([&] {
            if (!childprocess::limitCpuTime(10))
                return 91;
            const bool capped = childprocess::limitAddressSpaceToHeadroom(rlim_t(96) << 20);
            const auto content = quicklook::loadPreview(path, QLPreviewPanel::kMaxPreviewBytes);
            window.showContent(content);
            while (!window.textComplete())
                QCoreApplication::processEvents();
            window.grab();
            if (content.kind != quicklook::PreviewContent::Kind::Text)
                return 1;
            return capped ? 0 : 90;
        });
        EXPECT_TRUE(status == 0 || (status == 90 && childprocess::kSanitized))
            << "status " << status << " (-1: ended at a cap)";
    }
}

// A clipping's companion is a symbolic link (to a valid companion with a
// fork): the reader refuses to follow it, and the panel says that the file
// could not be read and why, instead of showing the file's details as if
// it had no fork. Run in a child process, so that a failure that ends the
// program fails the test instead of the whole suite.
TEST_F(QLPreviewPanelTest, SaysWhenTheFileCannotBeRead)
{
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    const QByteArray clipping = base + "linked.textClipping";
    ASSERT_TRUE(testfiles::writeFile(clipping, ""));
    ASSERT_TRUE(fixture::writeLargeForkCompanion(base + "elsewhere", 1 << 20));
    ASSERT_EQ(::symlink("elsewhere", (base + "._linked.textClipping").constData()), 0);
    const int status = childprocess::run([&] {
        panel.items = {FolderItem::fromNativePath(clipping)};
        panel.reloadData();
        if (!prepared(panel))
            return 1;
        if (panel.previewKind() != QLPreviewPanel::PreviewKind::Info)
            return 2;
        return panel.previewText().contains(QLatin1String("could not be read")) &&
                       panel.previewText().contains(QLatin1String("symbolic link"))
                   ? 0
                   : 3;
    });
    EXPECT_EQ(status, 0) << "1: no preview came, 2: not shown as info, 3: not said why, -1: the "
                            "program ended";
}

// A window manager may activate the panel only after its first paint, and
// a long first paint must not use up the grace: until the panel has been
// painted it counts as key, whatever the time since Show (a grace of 0 ms
// here stands for a first paint that took longer than the grace).
TEST_F(QLPreviewPanelTest, CountsItsActivationGraceFromTheFirstPaint)
{
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, waits::kBackstopSeconds * 1000));
    panel.performClose();
    panel.setActivationGraceMs(0);
    panel.Show(); // neither painted nor activated yet: no event ran
    EXPECT_FALSE(panel.window()->isActiveWindow());
    EXPECT_TRUE(panel.isKeyWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.window(), waits::kBackstopSeconds * 1000));
    EXPECT_TRUE(panel.isKeyWindow());
    // Once it has been active, only being active counts.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, waits::kBackstopSeconds * 1000));
    EXPECT_FALSE(panel.isKeyWindow());
}

// Images whose decoding costs far more than their size, each at two sizes,
// prepared and shown as the panel does, in a child under a cap of CPU time
// and of memory: a JPEG of too many scans is refused before it is decoded,
// the text chunks of a PNG are never inflated, and an image declared large
// in a few bytes is scaled in its own pixel format, so that only the shown
// size becomes 32 bits, or refused past the reader's allocation limit.
TEST_F(QLPreviewPanelTest, CostlyImageShapesAreRefusedOrBounded)
{
    using namespace hostileimages;
    using Kind = quicklook::PreviewContent::Kind;
    struct Shape {
        const char *name;
        QByteArray bytes;
        Kind kind;
        QSize shown; // for an image
    };
    const Shape shapes[] = {
        {"1,000 empty scans.jpg", progressiveJpeg(2048, 2048, 1000), Kind::Info, {}},
        {"25,600 empty scans.jpg", progressiveJpeg(4096, 4096, 25600), Kind::Info, {}},
        {"5 text chunks.png", pngWithTextChunks(5, 4 << 20), Kind::Image, {1, 1}},
        {"40 text chunks.png", pngWithTextChunks(40, 4 << 20), Kind::Image, {1, 1}},
        // Decoded whole: in their own format up to what the reader may
        // allocate (4000 squared at 4 bytes a pixel is 61 MiB), refused
        // past it.
        {"4000 squared.xbm", emptyXbm(4000, 4000), Kind::Image, {480, 480}},
        // (The XBM reader tells no size before it reads: refused by the
        // reader, the file shows as the text it is.)
        {"5700 squared.xbm", emptyXbm(5700, 5700), Kind::Text, {}},
        {"4000 squared.bmp", rleBmp(4000, 4000), Kind::Image, {480, 480}},
        {"5700 squared.bmp", rleBmp(5700, 5700), Kind::Info, {}},
        // Read as libjpeg reads them: its frame is the first one, and a
        // segment too short to be one hides no scan.
        {"two frames, 1 scan.jpg", twoFrameJpeg(1), Kind::Info, {}},
        {"two frames, 100 scans.jpg", twoFrameJpeg(100), Kind::Info, {}},
        {"short segment, 1,000 scans.jpg", shortSegmentJpeg(2048, 2048, 1000), Kind::Info, {}},
        {"short segment, 25,600 scans.jpg", shortSegmentJpeg(4096, 4096, 25600), Kind::Info, {}},
        // Each refinement scan visits its whole band in every block.
        {"16 refinement scans.jpg",
         refinementScansJpeg(1024, 1024, 16, false),
         Kind::Image,
         {480, 480}},
        {"256 refinement scans.jpg", refinementScansJpeg(8192, 8192, 256, false), Kind::Info, {}},
        {"16 arithmetic refinement scans.jpg",
         refinementScansJpeg(1024, 1024, 16, true),
         Kind::Image,
         {480, 480}},
        {"256 arithmetic refinement scans.jpg",
         refinementScansJpeg(8192, 8192, 256, true),
         Kind::Info,
         {}},
        // 8 bytes a pixel, and the copy scaled at 8 too.
        {"1024 squared 16-bit.png", sixteenBitPng(1024, 1024), Kind::Image, {480, 480}},
        {"4095 squared 16-bit.png", sixteenBitPng(4095, 4095), Kind::Info, {}},
    };
    QLPreviewWindow window(&panel);
    window.show();
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + shape.name;
        ASSERT_TRUE(testfiles::writeFile(path, shape.bytes));
        const int status = childprocess::run([&] {
            // The costliest shape needs 0.2 s of CPU time on a quiet machine.
            if (!childprocess::limitCpuTime(childprocess::capFor(0.5)))
                return 91;
            // Room for the images in their own formats and the scaled
            // copies, not for a whole image in 32 bits.
            const bool capped = childprocess::limitAddressSpaceToHeadroom(rlim_t(48) << 20);
            const auto content = quicklook::loadPreview(path, QLPreviewPanel::kMaxPreviewBytes);
            window.showContent(content);
            window.grab();
            const auto &result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int partsBefore = result.total_part_count();
            EXPECT_EQ(content.kind, shape.kind);
            if (shape.kind == Kind::Image) {
                EXPECT_EQ(content.image.size(), shape.shown);
            } else if (shape.kind == Kind::Info) {
                EXPECT_TRUE(content.text.contains(QLatin1String("No preview: ")))
                    << content.text.toStdString();
            }
            return result.total_part_count() > partsBefore ? 1 : capped ? 0 : 90;
        });
        EXPECT_TRUE(status == 0 || (status == 90 && childprocess::kSanitized))
            << "status " << status << " (-1: ended at a cap)";
    }
}
