// The canvas driven through its events: layout, selection by mouse and keys,
// scrolling, typing, and the Edit menu with the clipboard.
#include "HexCanvasTestSupport.h"

#include "app/MenuBar1.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexEditCanvasStatics.h"
#include "support/Waits.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

class HexEditCanvasTest : public ::testing::Test {
protected:
    // The application's menu items, which the canvas binds to by name.
    void SetUp() override { MenuBar1::instance(); }
    // 150 pixels high: 10 whole rows. 16 bytes per row at a width of 500
    // with 2 offset digits (up to 256 bytes), 514 with 4.
    void open(const QByteArray &data, int width = 500, int height = 150,
              std::unique_ptr<FixedMetricsCanvas> fresh = {})
    {
        host.data = data;
        canvas = fresh ? std::move(fresh) : std::make_unique<FixedMetricsCanvas>();
        canvas->SetHost(&host);
        canvas->Event_Open();
        canvas->resize(width, height);
        layout();
    }
    void layout() { canvas->grab(); }
    QPoint hexPoint(qint64 row, qint64 column)
    {
        return QPoint(static_cast<int>(canvas->HexLeftSide() + column * 21 + 3),
                      static_cast<int>(row * 15 + 7));
    }
    QPoint textPoint(qint64 row, qint64 column)
    {
        return QPoint(static_cast<int>(canvas->TextLeftSide() + column * 7 + 2),
                      static_cast<int>(row * 15 + 7));
    }
    // Gives the canvas the keyboard focus in its own active window, so that
    // the menu dispatcher routes the Edit items to it.
    void focus()
    {
        canvas->show();
        canvas->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get(), waits::kBackstopSeconds * 1000));
        canvas->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), canvas.get());
    }
    // An Edit item's command as the menu runs it.
    bool command(const char *name)
    {
        focus();
        return MenuDispatcher::instance().dispatch(QString::fromLatin1(name));
    }
    Sel selection() { return {canvas->SelectionStart(), canvas->SelectionLength()}; }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(canvas.get(), k, mods);
    }

    BeepCounter beeps;
    RecordingHost host;
    std::unique_ptr<FixedMetricsCanvas> canvas;
};

TEST_F(HexEditCanvasTest, LayoutReportsScrollRangeRowsAndTexts)
{
    open(sequence(1000), 542, 300);
    EXPECT_EQ(canvas->BytesPerLine(), 17);
    EXPECT_EQ(host.scrollMaximum, 39);
    EXPECT_EQ(host.pageIncrement, 19);
    EXPECT_EQ(host.scrollPosition, 0);
    EXPECT_TRUE(canvas->OffsetsAsDisplayed().startsWith("0000\r0011\r0022"));

    open(QByteArray("\x00\x0A\x0D"
                    "Ab",
                    5));
    EXPECT_EQ(canvas->DataAsDisplayed(), "00 0A 0D 41 62 " + QString(11, ' '));
    EXPECT_EQ(canvas->TextAsDisplayed(), "...Ab");
    EXPECT_EQ(canvas->OffsetsAsDisplayed(), "00");
    EXPECT_EQ(host.scrollMaximum, 0);

    open({});
    EXPECT_EQ(canvas->DataAsDisplayed(), "");
    EXPECT_EQ(host.scrollMaximum, 0);
}

TEST_F(HexEditCanvasTest, TooNarrowForOneByteNeverDividesByZero)
{
    open(sequence(100), 30, 150);
    EXPECT_EQ(canvas->BytesPerLine(), 0);
    canvas->SetTopLine(5);
    canvas->RevealByte(90);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 0);
    EXPECT_EQ(canvas->PointToByteOffset(10, 10), 0);
    EXPECT_GE(host.pageIncrement, 1);
}

TEST_F(HexEditCanvasTest, ResetAndSanityChecks)
{
    open({});
    host.selectionChanged = 0;
    canvas->Reset();
    EXPECT_EQ(selection(), Sel(0, 0));
    EXPECT_EQ(host.selectionChanged, 1);

    open(sequence(100));
    canvas->SetSelection(40, 20);
    host.data.resize(50);
    host.selectionChanged = 0;
    canvas->SanityChecks();
    EXPECT_EQ(selection(), Sel(40, 10));
    EXPECT_EQ(host.selectionChanged, 1);
    canvas->SanityChecks();
    EXPECT_EQ(host.selectionChanged, 1);
}

TEST_F(HexEditCanvasTest, SetSelectionFitsTheRangeToTheData)
{
    open(sequence(100));
    const struct {
        qint64 start, length, expectStart, expectLength;
    } cases[] = {{10, -4, 6, 4}, {-5, 3, 0, 3}, {110, 5, 100, 0}, {90, 20, 90, 10}};
    for (const auto &c : cases) {
        const int before = host.selectionChanged;
        canvas->SetSelection(c.start, c.length);
        EXPECT_EQ(selection(), std::pair(c.expectStart, c.expectLength)) << c.start;
        EXPECT_EQ(host.selectionChanged, before + 1);
    }
}

TEST_F(HexEditCanvasTest, TopLineAndReveal)
{
    open(sequence(100), 500, 60); // 4 whole rows of 16 bytes
    canvas->SetTopLine(1000);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 48);
    canvas->SetTopLine(-3);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 0);

    open(sequence(1000), 514, 60);
    canvas->RevealByte(5 * 16 + 2); // two rows below the last whole row
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 2 * 16);
    canvas->RevealByte(3);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 0);
    const int views = host.viewChanged;
    canvas->RevealByte(17); // a visible row above the last: nothing
    EXPECT_EQ(host.viewChanged, views);
}

TEST_F(HexEditCanvasTest, ClickShiftClickAndDragSelect)
{
    open(sequence(200));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, hexPoint(1, 4));
    EXPECT_EQ(selection(), Sel(20, 0));

    canvas->Event_MouseDrag(hexPoint(0, 12).x(), hexPoint(0, 12).y());
    EXPECT_EQ(selection(), Sel(12, 8));
    canvas->Event_MouseDrag(hexPoint(1, 9).x(), hexPoint(1, 9).y());
    EXPECT_EQ(selection(), Sel(20, 5));
}

// A Shift-click (press and release, the mouse at rest) extends the selection
// to the clicked byte: after the start it keeps the start, at or before the
// start it keeps the end; in either pane.
TEST_F(HexEditCanvasTest, ShiftClickWithoutMovingExtendsFromTheAnchor)
{
    open(sequence(200));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, hexPoint(1, 4));
    ASSERT_EQ(selection(), Sel(20, 0));
    struct Case {
        QPoint point;
        Sel expected;
        bool textFocus;
    };
    const Case cases[] = {
        {hexPoint(3, 0), Sel(20, 28), false}, // after the caret
        {hexPoint(0, 5), Sel(5, 43), false},  // before the start: keeps the end
        {textPoint(4, 2), Sel(5, 61), true},  // after the start: keeps the start
        {textPoint(0, 1), Sel(1, 65), true},  // before the start again
        {hexPoint(1, 0), Sel(1, 15), false},  // inside, after the start
    };
    for (const Case &c : cases) {
        QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::ShiftModifier, c.point);
        EXPECT_EQ(selection(), c.expected);
        EXPECT_EQ(canvas->TextIsFocus(), c.textFocus);
    }
    // A drag after the Shift-press goes on from the same anchor.
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::ShiftModifier, hexPoint(2, 0));
    EXPECT_EQ(selection(), Sel(1, 31));
    QTest::mouseMove(canvas.get(), hexPoint(0, 0));
    EXPECT_EQ(selection(), Sel(0, 1));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::ShiftModifier, hexPoint(0, 0));
    EXPECT_EQ(selection(), Sel(0, 1));
}

TEST_F(HexEditCanvasTest, MousePressAndMoveThroughQtEvents)
{
    open(sequence(200));
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, hexPoint(0, 2));
    QTest::mouseMove(canvas.get(), hexPoint(0, 6));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, hexPoint(0, 6));
    EXPECT_EQ(selection(), Sel(2, 4));
    EXPECT_FALSE(canvas->TextIsFocus());

    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, textPoint(2, 3));
    EXPECT_TRUE(canvas->TextIsFocus());
    EXPECT_EQ(selection(), Sel(35, 0));
}

TEST_F(HexEditCanvasTest, DragPastTheEdgesScrollsOneLinePerReport)
{
    open(sequence(1000), 514); // 10 whole rows
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, hexPoint(0, 0));
    canvas->Event_MouseDrag(100, 150); // on the bottom edge: inside
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 0);
    canvas->Event_MouseDrag(100, 151);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 16);
    EXPECT_EQ(host.scrollPosition, 1);
    EXPECT_EQ(selection(), Sel(0, 11 * 16));
    canvas->Event_MouseDrag(100, 151); // resting: no more scrolling
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 16);
    canvas->Event_MouseDrag(100, 160);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 32);

    canvas->Event_MouseDrag(100, -5);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 16);
    EXPECT_EQ(selection(), Sel(0, 16));
}

// A drag held below or above the view goes on scrolling, a line at a time,
// while the pointer rests there, and stops when the button is let go.
TEST_F(HexEditCanvasTest, DragHeldPastTheEdgesGoesOnScrolling)
{
    open(sequence(1000), 514); // 10 whole rows
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, hexPoint(0, 0));
    canvas->Event_MouseDrag(100, 151);
    EXPECT_TRUE(canvas->DragScrolling());
    ASSERT_TRUE(waits::until([&] { return canvas->FirstDisplayedOffset() >= 3 * 16; }));
    EXPECT_EQ(selection().first, 0);
    EXPECT_EQ(selection().second, canvas->FirstDisplayedOffset() + 10 * 16);

    canvas->Event_MouseDrag(100, 100); // back inside: the scrolling stops
    EXPECT_FALSE(canvas->DragScrolling());
    canvas->Event_MouseDrag(100, -5);
    EXPECT_TRUE(canvas->DragScrolling());
    ASSERT_TRUE(waits::until([&] { return canvas->FirstDisplayedOffset() == 0; }));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, QPoint(100, -5));
    EXPECT_FALSE(canvas->DragScrolling());
}

TEST_F(HexEditCanvasTest, HostConsumedPressIgnoresDrags)
{
    open(sequence(100));
    canvas->SetSelection(3, 2);
    host.consumeMouseDown = true;
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, hexPoint(2, 2));
    canvas->Event_MouseDrag(hexPoint(4, 4).x(), hexPoint(4, 4).y());
    EXPECT_EQ(selection(), Sel(3, 2));
}

TEST_F(HexEditCanvasTest, ArrowsMoveAndShiftArrowsExtend)
{
    open(sequence(100));
    canvas->SetSelection(10, 5);
    key(Qt::Key_Right);
    EXPECT_EQ(selection(), Sel(15, 0));
    key(Qt::Key_Down);
    EXPECT_EQ(selection(), Sel(31, 0));
    key(Qt::Key_Home);
    key(Qt::Key_Left);
    EXPECT_EQ(selection(), Sel(0, 0));
    key(Qt::Key_End);
    EXPECT_EQ(selection(), Sel(100, 0));

    canvas->SetSelection(10, 0);
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selection(), Sel(10, 3));
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(selection(), Sel(9, 1));
    key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(selection(), Sel(10, 90));
    EXPECT_EQ(beeps.count, 0);
}

TEST_F(HexEditCanvasTest, ArrowsRevealTheCaret)
{
    open(sequence(1000), 514); // 10 whole rows
    canvas->SetSelection(9 * 16, 0);
    key(Qt::Key_Down);
    EXPECT_EQ(canvas->FirstDisplayedOffset(), 16);
}

TEST_F(HexEditCanvasTest, CommandTabAndModifierKeysAreNotConsumed)
{
    open(sequence(10));
    EXPECT_FALSE(canvas->Event_KeyDown("a", Qt::ControlModifier));
    EXPECT_FALSE(canvas->Event_KeyDown(QString(QChar(9)), Qt::NoModifier));
    key(Qt::Key_Shift);
    key(Qt::Key_F5);
    EXPECT_EQ(beeps.count, 0);
    EXPECT_EQ(host.readOnlyAttempts, 0);
}

TEST_F(HexEditCanvasTest, ReadOnlyRefusesTypingWithABeep)
{
    open(sequence(10));
    for (Qt::Key k : {Qt::Key_A, Qt::Key_4, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return})
        key(k);
    EXPECT_EQ(host.readOnlyAttempts, 5);
    EXPECT_EQ(beeps.count, 5);
    EXPECT_EQ(host.data, sequence(10));
}

TEST_F(HexEditCanvasTest, HexDigitsFillAByteNibbleByNibble)
{
    open(sequence(10));
    canvas->SetWriteable(true);
    canvas->SetSelection(7, 0);
    QTest::keyClicks(canvas.get(), "41");
    EXPECT_EQ(host.data.mid(6, 3), QByteArray("\x06\x41\x07", 3));
    EXPECT_EQ(selection(), Sel(8, 0));

    // A digit, a move away and back, another digit: two bytes.
    canvas->SetSelection(0, 0);
    key(Qt::Key_4);
    key(Qt::Key_Right); // stays on the pending byte
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    key(Qt::Key_1);
    EXPECT_EQ(host.data.left(3), QByteArray("\x40\x10\x00", 3));

    key(Qt::Key_G);
    EXPECT_EQ(beeps.count, 1);
}

TEST_F(HexEditCanvasTest, OverwriteAndDeletionKeys)
{
    open(QByteArray("ABCD"));
    canvas->SetWriteable(true);
    canvas->SetOverwriteMode(true);
    canvas->SetSelection(2, 0);
    key(Qt::Key_Backspace);
    EXPECT_EQ(host.data, QByteArray("A\0CD", 4));
    EXPECT_EQ(selection(), Sel(1, 0));
    canvas->SetSelection(4, 0);
    key(Qt::Key_Delete);
    EXPECT_EQ(beeps.count, 1);

    canvas->SetOverwriteMode(false);
    canvas->SetSelection(0, 0);
    key(Qt::Key_Backspace);
    EXPECT_EQ(beeps.count, 2);
    canvas->SetFocusOnText(true);
    canvas->SetSelection(4, 0);
    key(Qt::Key_Z);
    key(Qt::Key_Return);
    EXPECT_EQ(host.data, QByteArray("A\0CDz\r", 6));
    // Forced text: a lone backspace byte is inserted, not obeyed.
    EXPECT_TRUE(canvas->HandleTyping(QByteArray(1, 8), true));
    EXPECT_EQ(host.data.right(1), QByteArray(1, 8));
}

TEST_F(HexEditCanvasTest, EditMenuStatesFollowTheFocusedCanvas)
{
    open(sequence(10));
    focus();
    const struct {
        bool writeable, selection;
        bool cut, copy, paste, clear, selectAll;
    } cases[] = {
        {true, true, true, true, true, true, true},
        {true, false, false, true, true, false, true},
        {false, true, false, true, false, false, true},
        {false, false, false, true, false, false, true},
    };
    for (const auto &c : cases) {
        canvas->SetWriteable(c.writeable);
        canvas->SetSelection(2, c.selection ? 3 : 0);
        MenuDispatcher::instance().updateEnabling();
        EXPECT_EQ(EditCut()->isEnabled(), c.cut);
        EXPECT_EQ(EditCopy()->isEnabled(), c.copy);
        EXPECT_EQ(EditPaste()->isEnabled(), c.paste);
        EXPECT_EQ(EditClear()->isEnabled(), c.clear);
        EXPECT_EQ(EditSelectAll()->isEnabled(), c.selectAll);
    }
    // Without the canvas nothing enables the items that are not enabled
    // automatically.
    canvas.reset();
    MenuDispatcher::instance().updateEnabling();
    EXPECT_FALSE(EditCopy()->isEnabled());
    EXPECT_FALSE(EditCut()->isEnabled());
    EXPECT_FALSE(EditPaste()->isEnabled());
    EXPECT_FALSE(EditSelectAll()->isEnabled());
    EXPECT_FALSE(MenuDispatcher::instance().dispatch("EditCopy"));
}

TEST_F(HexEditCanvasTest, CopyPutsTextAndThePrivateType)
{
    open(QByteArray("\x00\x0A\xFF", 3));
    ASSERT_TRUE(command("EditCopy"));
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text(), "000AFF");
    EXPECT_EQ(HexEditCanvasStatics::HexData(*clip), QByteArray("\x00\x0A\xFF", 3));

    open(QByteArray("xABy"));
    canvas->SetFocusOnText(true);
    canvas->SetSelection(1, 2);
    command("EditCopy");
    clip = QApplication::clipboard()->mimeData();
    EXPECT_EQ(clip->text(), "AB");
    EXPECT_EQ(HexEditCanvasStatics::HexData(*clip), QByteArray("AB"));

    // With the text pane hidden the hex pane has the focus: hex text.
    canvas->SetVisibilityOfText(false);
    command("EditCopy");
    EXPECT_EQ(QApplication::clipboard()->mimeData()->text(), "4142");
}

TEST_F(HexEditCanvasTest, SelectAll)
{
    open({});
    host.selectionChanged = 0;
    EXPECT_TRUE(command("EditSelectAll"));
    EXPECT_EQ(selection(), Sel(0, 0));
    EXPECT_EQ(host.selectionChanged, 1);
    open(sequence(300));
    command("EditSelectAll");
    EXPECT_EQ(selection(), Sel(0, 300));
}

TEST_F(HexEditCanvasTest, PasteInAWriteableView)
{
    open(QByteArray("XY"));
    canvas->SetWriteable(true);
    canvas->SetSelection(1, 0);
    QApplication::clipboard()->setText("41 42\r");
    EXPECT_TRUE(command("EditPaste"));
    EXPECT_EQ(host.data, QByteArray("XABY"));

    QApplication::clipboard()->setText("abc");
    EXPECT_TRUE(command("EditPaste"));
    EXPECT_EQ(beeps.count, 1);
    EXPECT_EQ(host.data, QByteArray("XABY"));

    QApplication::clipboard()->setText("hello");
    command("EditPaste");
    EXPECT_EQ(host.data, QByteArray("XABhelloY"));
    EXPECT_TRUE(canvas->TextIsFocus());

    // Private bytes into the text pane are data, even a lone 0x7F.
    HexEditCanvasStatics::PutDataIntoClipboard(QByteArray(1, 0x7F), false);
    command("EditPaste");
    EXPECT_EQ(host.data, QByteArray("XABhello\x7FY"));

    QApplication::clipboard()->clear();
    EXPECT_FALSE(command("EditPaste"));
    EXPECT_EQ(beeps.count, 2);
}

TEST_F(HexEditCanvasTest, CutAndClearWithoutSelectionBeep)
{
    open(QByteArray("ABCD"));
    canvas->SetWriteable(true);
    canvas->SetSelection(1, 2);
    command("EditCut");
    EXPECT_EQ(host.data, QByteArray("AD"));
    EXPECT_EQ(QApplication::clipboard()->mimeData()->text(), "4243");
    command("EditCut");
    command("EditClear");
    EXPECT_EQ(beeps.count, 2);
}

TEST_F(HexEditCanvasTest, PaintsStripesSelectionAndCaret)
{
    open(sequence(100));
    canvas->SetDrawStripes(true);
    QImage image = canvas->grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(237, 243, 254));  // row 0 striped
    EXPECT_EQ(image.pixelColor(1, 16), QColor(255, 255, 255)); // row 1 plain
    // The caret bar one pixel left of the hex pane, leaving the top free.
    EXPECT_EQ(image.pixelColor(28, 7), QColor(0, 0, 0));
    EXPECT_NE(image.pixelColor(28, 0), QColor(0, 0, 0));
    EXPECT_TRUE(canvas->InsertionOn());

    // One selected byte: the hex pane's space after it is filled, no caret.
    canvas->SetSelection(0, 1);
    image = canvas->grab().toImage();
    EXPECT_EQ(image.pixelColor(47, 2), QColor(192, 255, 128));
    EXPECT_NE(image.pixelColor(28, 7), QColor(0, 0, 0));
}

// Draws its characters in a transparent colour, so that every pixel of a
// cell shows the selection figure or the background, never a glyph.
class InklessTextCanvas : public FixedMetricsCanvas {
protected:
    void CacheCommonData(QPainter &g) override
    {
        FixedMetricsCanvas::CacheCommonData(g);
        mTextColor = Qt::transparent;
    }
};

// A selection made with the mouse is drawn as one figure that covers exactly
// the selected bytes: filled in the pane that has the focus, outlined along
// the boundary between selected and unselected bytes in the other pane.
TEST_F(HexEditCanvasTest, SelectionFigureCoversExactlyTheSelectedBytes)
{
    constexpr int kRows = 10, kColumns = 16;
    open(sequence(kRows * kColumns), 500, 150, std::make_unique<InklessTextCanvas>());
    ASSERT_EQ(canvas->BytesPerLine(), kColumns);
    const QColor fill(192, 255, 128), background(255, 255, 255);

    struct Pane {
        const char *name;
        int left, cellWidth;
    };
    const Pane hex{"hex", static_cast<int>(canvas->HexLeftSide()), 21};
    const Pane text{"text", static_cast<int>(canvas->TextLeftSide()), 7};
    // A point inside the cell of row r and column c.
    auto cellPoint = [](const Pane &pane, qint64 r, qint64 c) {
        return QPoint(pane.left + static_cast<int>(c) * pane.cellWidth + 3,
                      static_cast<int>(r) * 15 + 7);
    };
    auto inkIn = [](const QImage &image, const QRect &area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.rect().contains(x, y) && image.pixelColor(x, y) != QColor(Qt::white))
                    return true;
        return false;
    };

    const struct {
        const char *what;
        qint64 start, end; // end exclusive
    } cases[] = {
        {"one row", 18, 23},
        {"two rows overlapping", 21, 42},
        {"two rows touching at a corner", 21, 37},
        {"two rows apart", 26, 36},
        {"three rows", 21, 56},
        {"four rows", 21, 72},
        {"three rows from column 0", 16, 56},
        {"two rows from column 0", 16, 40},
        {"one whole row", 16, 32},
        {"two rows to a row end", 21, 48},
        {"four rows to a row end", 21, 80},
        {"three whole rows", 16, 64},
        {"from the top row", 3, 50},
    };
    for (const auto &c : cases) {
        auto selected = [&](int r, int col) {
            const qint64 offset = r * kColumns + col;
            return r >= 0 && r < kRows && col >= 0 && col < kColumns && offset >= c.start &&
                   offset < c.end;
        };
        for (const bool textFocus : {false, true}) {
            const Pane &focused = textFocus ? text : hex;
            const Pane &other = textFocus ? hex : text;
            const std::string what = std::string(c.what) + ", " + focused.name + " pane focused";
            QTest::mousePress(canvas.get(), Qt::LeftButton, {},
                              cellPoint(focused, c.start / kColumns, c.start % kColumns));
            QTest::mouseMove(canvas.get(), cellPoint(focused, c.end / kColumns, c.end % kColumns));
            QTest::mouseRelease(canvas.get(), Qt::LeftButton, {},
                                cellPoint(focused, c.end / kColumns, c.end % kColumns));
            ASSERT_EQ(selection(), Sel(c.start, c.end - c.start)) << what;
            ASSERT_EQ(canvas->TextIsFocus(), textFocus) << what;
            const QImage image = canvas->grab().toImage();

            for (int r = 0; r < kRows; ++r) {
                for (int col = 0; col < kColumns; ++col) {
                    // Focused pane: the cell's centre lies in the filled
                    // figure exactly when its byte is selected.
                    const QPoint centre(
                        focused.left + col * focused.cellWidth + focused.cellWidth / 2, r * 15 + 7);
                    EXPECT_EQ(image.pixelColor(centre).name(),
                              (selected(r, col) ? fill : background).name())
                        << what << ": row " << r << ", column " << col;

                    // Other pane: nothing inside any cell, a line where a
                    // selected byte meets an unselected one (or the pane's
                    // edge), none between two selected bytes.
                    const int x0 = other.left + col * other.cellWidth, y0 = r * 15;
                    const int x1 = x0 + other.cellWidth, y1 = y0 + 15;
                    const std::string at = what + ": " + other.name + " pane, row " +
                                           std::to_string(r) + ", column " + std::to_string(col);
                    EXPECT_FALSE(
                        inkIn(image, QRect(QPoint(x0 + 2, y0 + 2), QPoint(x1 - 2, y1 - 2))))
                        << at << ": inside the cell";
                    if (!selected(r, col))
                        continue;
                    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
                    const struct {
                        const char *side;
                        bool neighbourSelected;
                        QRect window;
                    } edges[] = {
                        {"left", selected(r, col - 1),
                         QRect(QPoint(x0 - 2, cy), QPoint(x0 + 1, cy))},
                        {"right", selected(r, col + 1),
                         QRect(QPoint(x1 - 2, cy), QPoint(x1 + 2, cy))},
                        {"top", selected(r - 1, col),
                         QRect(QPoint(cx, y0 - 2), QPoint(cx, y0 + 1))},
                        {"bottom", selected(r + 1, col),
                         QRect(QPoint(cx, y1 - 2), QPoint(cx, y1 + 1))},
                    };
                    for (const auto &e : edges)
                        EXPECT_EQ(inkIn(image, e.window), !e.neighbourSelected)
                            << at << ": " << e.side << " edge";
                }
            }
        }
    }
}

// A wheel notch scrolls the desktop's number of lines; a touchpad's pixel
// deltas add up to whole lines of the canvas's height (15 pixels here).
TEST_F(HexEditCanvasTest, WheelFollowsTheDesktopSettingAndAddsUpPixels)
{
    open(sequence(1000), 514);
    auto wheel = [&](QPoint pixels, QPoint angle) {
        QWheelEvent e(QPointF(50, 50), canvas->mapToGlobal(QPointF(50, 50)), pixels, angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas.get(), &e);
        EXPECT_TRUE(e.isAccepted());
    };
    const int linesPerNotch = QApplication::wheelScrollLines();
    QApplication::setWheelScrollLines(5);
    wheel({}, {0, -120});
    wheel({}, {0, 60});
    wheel({}, {0, 60});
    EXPECT_EQ(host.wheelLines, QList<qint64>({5, -2, -3})); // half notches carry over

    host.wheelLines.clear();
    for (int i = 0; i < 4; ++i)
        wheel({0, -5}, {0, -40});
    wheel({0, 20}, {0, 160});
    EXPECT_EQ(host.wheelLines, QList<qint64>({0, 0, 1, 0, -1}));
    QApplication::setWheelScrollLines(linesPerNotch);
}

// With the keyboard focus the canvas draws a ring in the highlight colour
// along its edge; without it the edge shows the background.
TEST_F(HexEditCanvasTest, FocusRingShowsWhileTheCanvasHasTheFocus)
{
    open(sequence(100));
    const QColor ring = canvas->palette().color(QPalette::Active, QPalette::Highlight);
    focus();
    QImage image = canvas->grab().toImage();
    const int w = canvas->width(), h = canvas->height();
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 70), QPoint(w - 1, 70), QPoint(200, h - 2)})
        EXPECT_EQ(image.pixelColor(p), ring) << p.x() << "," << p.y();
    EXPECT_NE(image.pixelColor(2, 70), ring);

    canvas->clearFocus();
    ASSERT_FALSE(canvas->hasFocus());
    image = canvas->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 20), QColor(255, 255, 255));
    EXPECT_NE(image.pixelColor(1, 70), ring);
}

TEST_F(HexEditCanvasTest, BlinkTogglesTheCaret)
{
    open(sequence(100));
    ASSERT_TRUE(canvas->InsertionOn());
    canvas->BlinkInsertion();
    layout();
    EXPECT_FALSE(canvas->InsertionOn());
    canvas->BlinkInsertion();
    layout();
    EXPECT_TRUE(canvas->InsertionOn());

    // The caret's row scrolled out of the view: nothing is drawn.
    open(sequence(1000), 514);
    canvas->SetTopLine(3);
    canvas->BlinkInsertion();
    layout();
    canvas->BlinkInsertion();
    layout();
    EXPECT_FALSE(canvas->InsertionOn());
}

TEST(HexEditCanvasFont, MeasuresTheUnhintedAdvanceOfANamedMonospacedFont)
{
    RecordingHost host;
    host.font = "DejaVu Sans Mono";
    HexEditCanvas canvas;
    canvas.SetHost(&host);
    canvas.Event_Open();
    EXPECT_EQ(canvas.FontName(), "DejaVu Sans Mono");
    // 1233 font units of 2048 per em at 12 pixels is 7.2246; unhinted, Qt
    // keeps it to 1/64 pixel (hinted it would be a whole 7).
    EXPECT_DOUBLE_EQ(canvas.CharacterWidth(), 462.0 / 64);
    EXPECT_GT(canvas.LineHeight(), 12);

    // A proportional font is replaced by a monospaced one.
    host.font = "DejaVu Sans";
    canvas.resize(300, 100);
    canvas.grab();
    EXPECT_NE(canvas.FontName(), "DejaVu Sans");
    canvas.SetHost(nullptr);
}

} // namespace
