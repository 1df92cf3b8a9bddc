// The hex view container: byte access and edits over the shared block
// (clamped to the data), scrolling through its scroll bar, and the events it
// reports to its host.
#include "HexCanvasTestSupport.h"

#include "hexview/HexBlockViewer.h"

#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets a fresh viewer; show() hands it a shared block that the viewer edits in place, so
// tests read the result through *block.
class HexBlockViewerTest : public ::testing::Test {
protected:
    // The resize and grab give the canvas a size and one layout pass before any scroll or position
    // check. Modified is counted only from after ShowData.
    void show(const QByteArray &bytes, bool writeable = false)
    {
        block = std::make_shared<QByteArray>(bytes);
        viewer.resize(560, 400);
        viewer.ShowData(block, writeable, false);
        viewer.Modified = [this] { ++modified; };
        viewer.hexCanvas()->grab(); // one layout pass
    }
    // In the tests below, codes 12 and 11 page down and up, and code 28 is not handled.
    QString key(int code) { return QString(QChar(code)); }

    // Declared before the viewer, so the viewer is destroyed first and beeps it makes while
    // closing still reach the counter.
    BeepCounter beeps;
    HexBlockViewer viewer;
    std::shared_ptr<QByteArray> block;
    int modified = 0;
};

// With no data every range is empty. Otherwise the range is cut to the data: offset -3 with length
// 5 covers -3 to 2, which keeps bytes 0 and 1. A negative length, or an offset at or past the end,
// gives nothing.
TEST_F(HexBlockViewerTest, GetBytesClampsToTheData)
{
    EXPECT_EQ(viewer.GetBytes(0, 10), QByteArray());
    show(sequence(10));
    const struct {
        qint64 offset, length;
        QByteArray expected;
    } cases[] = {
        {2, 3, sequence(5).mid(2)},
        {5, 100, sequence(10).mid(5)},
        {-3, 5, sequence(2)},
        {20, 5, {}},
        {-10, 5, {}},
        {10, 1, {}},
        {0, -1, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(viewer.GetBytes(c.offset, c.length), c.expected) << c.offset << "," << c.length;
}

TEST_F(HexBlockViewerTest, EditsChangeTheHostsBlockAndReportModified)
{
    show(QByteArray("ABCDEF"), true);
    // An empty insert changes nothing and reports nothing; only the three inserts below count.
    viewer.hexCanvas_InsertData({}, 2);
    EXPECT_EQ(modified, 0);
    viewer.hexCanvas_InsertData("xy", 6);
    EXPECT_EQ(*block, "ABCDEFxy");
    viewer.hexCanvas_InsertData("<", -5); // clamped to the start
    viewer.hexCanvas_InsertData(">", 99); // clamped to the end
    EXPECT_EQ(*block, "<ABCDEFxy>");
    EXPECT_EQ(modified, 3);

    modified = 0;
    // The arguments are length, then offset. Deleting 100 bytes from offset 7 of the 10-byte
    // "<ABCDEFxy>" removes the last 3 bytes and beeps once.
    viewer.hexCanvas_DeleteData(100, 7); // reaches past the end
    EXPECT_EQ(*block, "<ABCDEF");
    EXPECT_EQ(beeps.count, 1);
    EXPECT_EQ(modified, 1);
    viewer.hexCanvas_DeleteData(3, 50); // starts past the end
    EXPECT_EQ(*block, "<ABCDEF");
}

TEST_F(HexBlockViewerTest, ReplaceInPlaceOrAsDeleteAndInsert)
{
    show(QByteArray("ABCDEF"), true);
    // An equal length overwrites in place and reports once; a length change reports a delete and
    // an insert, taking the count from 1 to 3. An empty replacement is a delete only.
    viewer.hexCanvas_ReplaceData("xy", 1, 2);
    EXPECT_EQ(*block, "AxyDEF");
    EXPECT_EQ(modified, 1);
    viewer.hexCanvas_ReplaceData("123", 0, 1);
    EXPECT_EQ(*block, "123xyDEF");
    EXPECT_EQ(modified, 3);
    viewer.hexCanvas_ReplaceData({}, 0, 3);
    EXPECT_EQ(*block, "xyDEF");
    EXPECT_EQ(modified, 4);
    // An overwrite that runs past the end appends the rest.
    viewer.hexCanvas_ReplaceData("EFGH", 3, 4);
    EXPECT_EQ(*block, "xyDEFGH");
    viewer.hexCanvas_ReplaceData("!", 99, 1);
    EXPECT_EQ(*block, "xyDEFGH!");
}

TEST_F(HexBlockViewerTest, PagesWheelAndScrollBar)
{
    // 4096 bytes do not fit in 400 pixels, so the bar shows. Two page-ups from one page down stop
    // at 0.
    show(sequence(4096));
    QScrollBar *bar = viewer.vScroll();
    EXPECT_FALSE(bar->isHidden());
    const int page = bar->pageStep();
    ASSERT_GT(page, 1);
    EXPECT_TRUE(viewer.hexCanvas_KeyDown(key(12)));
    EXPECT_EQ(bar->value(), page);
    EXPECT_EQ(viewer.hexCanvas()->GetTopLine(), page);
    EXPECT_TRUE(viewer.hexCanvas_KeyDown(key(11)));
    EXPECT_TRUE(viewer.hexCanvas_KeyDown(key(11)));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(viewer.hexCanvas_KeyDown(key(28)));

    // One notch down (-120) scrolls 3 lines, so the first shown byte is 3 rows in.
    QWheelEvent down(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer.hexCanvas(), &down);
    EXPECT_TRUE(down.isAccepted());
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(viewer.hexCanvas()->FirstDisplayedOffset(), 3 * viewer.hexCanvas()->BytesPerLine());
}

TEST_F(HexBlockViewerTest, ScrollBarHidesWhenAllRowsFit)
{
    show(sequence(4096));
    EXPECT_FALSE(viewer.vScroll()->isHidden());
    // A maximum of 0 hides the bar and any positive one shows it again.
    viewer.hexCanvas_SetScrollMaximum(0);
    EXPECT_TRUE(viewer.vScroll()->isHidden());
    viewer.hexCanvas_SetScrollMaximum(7);
    EXPECT_FALSE(viewer.vScroll()->isHidden());
    EXPECT_EQ(viewer.vScroll()->maximum(), 7);

    // 16 bytes fit in one view: the wheel is still accepted but does not scroll.
    show(sequence(16));
    EXPECT_TRUE(viewer.vScroll()->isHidden());
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer.hexCanvas(), &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(viewer.hexCanvas()->FirstDisplayedOffset(), 0);
}

TEST_F(HexBlockViewerTest, SelectionEventsAndMouseOver)
{
    show(sequence(100));
    EXPECT_TRUE(viewer.hexCanvas()->IsOverwriteMode()); // the canvas's Open
    std::vector<Sel> selected;
    viewer.Selected = [&](qint64 s, qint64 l) { selected.emplace_back(s, l); };
    // The request is reported as made (90, 50), but the kept selection is cut to the 100 bytes: 90
    // to 100 is 10 bytes.
    viewer.SetSelection(90, 50);
    EXPECT_EQ(selected, std::vector<Sel>{Sel(90, 50)});
    EXPECT_EQ(viewer.Selection(), Sel(90, 10));

    viewer.hexCanvas()->SetSelection(3, 4);
    EXPECT_EQ(selected.back(), Sel(3, 4));

    qint64 over = 0;
    viewer.MouseOver = [&](qint64 offset) { over = offset; };
    // Leaving the canvas reports -1; a point just right of the hex column's left edge, on the
    // first row, is offset 0.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(viewer.hexCanvas(), &leave);
    EXPECT_EQ(over, -1);
    viewer.hexCanvas_MouseMove(viewer.hexCanvas()->HexLeftSide() + 1, 1);
    EXPECT_EQ(over, 0);
}

TEST_F(HexBlockViewerTest, FixSelectedUTF16BEText)
{
    // The colon (0x3A) in the UTF-16BE selection becomes 0x5F. A second pass finds nothing to
    // change and reports no modification.
    show(QByteArray("\x00\x41\x00\x3A\x00\x42", 6), true);
    viewer.SetSelection(0, 6);
    viewer.FixSelectedUTF16BEText();
    EXPECT_EQ(*block, QByteArray("\x00\x41\x00\x5F\x00\x42", 6));
    EXPECT_EQ(modified, 1);
    viewer.FixSelectedUTF16BEText();
    EXPECT_EQ(modified, 1);
}

TEST_F(HexBlockViewerTest, CloseStopsBlinkingAndScrolling)
{
    show(sequence(4096));
    EXPECT_TRUE(viewer.insertionBlinker()->isActive());
    // The caret blinks every 400 ms until Close; after it, moving the bar no longer scrolls the
    // canvas.
    EXPECT_EQ(viewer.insertionBlinker()->interval(), 400);
    viewer.Close();
    EXPECT_FALSE(viewer.insertionBlinker()->isActive());
    viewer.vScroll()->setValue(5);
    EXPECT_EQ(viewer.hexCanvas()->FirstDisplayedOffset(), 0);
}

TEST_F(HexBlockViewerTest, FrameAndCanvasFollowTheSize)
{
    viewer.resize(170, 151);
    viewer.grab(); // delivers the pending resize
    // The bar is 16 pixels wide at the right edge (170 - 16 = 154); the canvas sits 1 pixel inside
    // the rest, 152 by 149.
    EXPECT_EQ(viewer.hexCanvas()->geometry(), QRect(1, 1, 152, 149));
    EXPECT_EQ(viewer.vScroll()->geometry(), QRect(154, 0, 16, 151));
}

} // namespace
