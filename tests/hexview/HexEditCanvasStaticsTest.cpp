// The pure functions of the hex view: hex text, the private clipboard type,
// geometry, hit testing, the selection outline and key movement.
#include "hexview/HexEditCanvasStatics.h"

#include <QFont>
#include <QFontDatabase>
#include <QMimeData>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <memory>

using namespace HexEditCanvasStatics;

namespace {

// Each int is cast to char, so values from 0x80 to 0xFF go in as that single byte and the cases
// can write bytes as plain hex numbers.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Builds the private clipboard layout that HexData reads: a four-byte little-endian count, then
// the payload. For example, privateData(4, "ABCDEF") is 04 00 00 00 followed by six bytes. The
// count need not match the payload, which is how the malformed cases are built.
QByteArray privateData(qint32 count, const QByteArray &payload)
{
    QByteArray raw(4, '\0');
    qToLittleEndian<qint32>(count, raw.data());
    return raw + payload;
}

// Character width 7, line height 15, 2 offset digits, groups of 1, text
// pane shown: the metrics of the worked examples.
HexGeometry sevenPixelGeometry(qint64 width, qint64 height, qint64 bpl, qint64 total)
{
    // Fields not set here, such as firstOffset and showText, keep the defaults of HexGeometry.
    HexGeometry g;
    g.charWidth = 7;
    g.lineHeight = 15;
    g.width = width;
    g.height = height;
    g.offsetDigits = 2;
    g.bytesPerLine = bpl;
    g.total = total;
    return g;
}

} // namespace

TEST(HexText, ConvertTextToBinary)
{
    // Whitespace may stand anywhere, even between the two digits of a byte, so "0 0" gives one
    // zero byte. An odd digit count ("abc") or a non-hex character ("0g") yields an empty array,
    // the same as blank input.
    const struct {
        QByteArray text;
        QByteArray expected;
    } cases[] = {
        {" 0a ff\n", bytes({0x0A, 0xFF})},
        {"DEADbeef", bytes({0xDE, 0xAD, 0xBE, 0xEF})},
        {"abc", {}},
        {"0g", {}},
        {"", {}},
        {" \t\r\n", {}},
        {"0 0", bytes({0x00})},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConvertTextToBinary(c.text), c.expected) << c.text.constData();
}

TEST(HexText, DataToHexPadsAndUppercases)
{
    // Each byte becomes exactly two uppercase digits with no separator.
    EXPECT_EQ(DataToHex(bytes({0x00, 0x0A, 0xFF})), "000AFF");
    EXPECT_EQ(DataToHex(bytes({0x05})), "05");
    EXPECT_EQ(DataToHex({}), "");
}

TEST(HexClipboard, ReadsCountedBytesAndRefusesMalformedData)
{
    // Only the counted payload bytes are returned. Fewer than four bytes, a negative count, or a
    // count beyond the payload give std::nullopt rather than a short array. An empty block gives
    // an empty array, not nullopt.
    const struct {
        const char *what;
        QByteArray raw;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"empty block", privateData(0, {}), QByteArray()},
        {"extra bytes ignored", privateData(4, "ABCDEF"), QByteArray("ABCD")},
        {"shorter than the count field", QByteArray("\x01\x00", 2), std::nullopt},
        {"negative count", privateData(-1, "AB"), std::nullopt},
        {"count past the data", privateData(5, "ABCD"), std::nullopt},
    };
    for (const auto &c : cases) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(kHexDataType), c.raw);
        EXPECT_EQ(HexData(mime), c.expected) << c.what;
    }
    // Plain text that is valid hex still gives nullopt, because only the private format is read.
    QMimeData textOnly;
    textOnly.setText("00");
    EXPECT_EQ(HexData(textOnly), std::nullopt);
}

TEST(HexClipboard, EmptyBlockWritesJustTheCount)
{
    // An empty block is stored as a count of zero alone.
    QMimeData mime;
    SetHexData(mime, {});
    EXPECT_EQ(mime.data(QString::fromLatin1(kHexDataType)), QByteArray(4, '\0'));
    EXPECT_EQ(HexData(mime), QByteArray());
}

TEST(HexClipboard, TextIsHexOrTheBytesThemselvesBesideThePrivateType)
{
    // With the flag false the text is hex digits. With it true each byte is shown as a character:
    // 0x41 as "A", 0x00 kept as U+0000, and 0xA5 as U+2022. Either way the private type carries
    // the raw bytes.
    const QByteArray data = bytes({0x41, 0x00});
    const std::unique_ptr<QMimeData> hex(MakeClipboardData(data, false));
    EXPECT_EQ(hex->text(), "4100");
    EXPECT_EQ(HexData(*hex), data);
    const std::unique_ptr<QMimeData> text(MakeClipboardData(bytes({0x41, 0x00, 0xA5}), true));
    EXPECT_EQ(text->text(), QString::fromUtf16(u"A\u0000\u2022", 3));
    EXPECT_EQ(HexData(*text), bytes({0x41, 0x00, 0xA5}));
}

// What is copied holds its bytes alone until a reader asks: the hex text
// (four bytes of UTF-16 a byte) is made then, and the formats are offered
// from the start.
TEST(HexClipboard, CopiedBytesMakeTheirTextOnlyWhenRead)
{
    // As eager hex text, 8 MiB of 0x5A would take 16 Mi UTF-16 characters, which is 32 MiB. The
    // check allows under 1 MiB (size / 8) of heap growth. mallinfo2 sums the bytes in use in the
    // arena and in mapped blocks, and std::min keeps the unsigned difference at zero if the heap
    // shrank.
    const QByteArray data(8 * 1024 * 1024, '\x5A');
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    const std::unique_ptr<QMimeData> copied(MakeClipboardData(data, false));
    const size_t held = mallinfo2().uordblks + mallinfo2().hblkhd;
    EXPECT_LT(held - std::min(held, before), size_t(data.size()) / 8);
    EXPECT_TRUE(copied->hasText());
    EXPECT_TRUE(copied->hasFormat(QString::fromLatin1(kHexDataType)));
    // Reading text/plain forces the text to be made: "5A" for every byte.
    EXPECT_EQ(copied->data(QStringLiteral("text/plain")), QByteArray("5A").repeated(data.size()));
    EXPECT_EQ(HexData(*copied), data);
}

TEST(HexGeometryTest, OffsetDigitsFollowTheLargestOffset)
{
    // The digit count is even and covers the largest offset, which is total - 1. A total of 256
    // ends at 0xFF (two digits), while 257 ends at 0x100, three digits rounded up to four. A total
    // of zero still gets two.
    const std::pair<qint64, qint64> cases[] = {{0, 2},        {1, 2},        {256, 2},
                                               {257, 4},      {65536, 4},    {65537, 6},
                                               {16777216, 6}, {16777217, 8}, {4294967296, 8}};
    for (const auto &[total, digits] : cases)
        EXPECT_EQ(OffsetCharLength(total), digits) << total;
    // The offset is zero-padded to the width and higher digits are dropped, so 0x12345 in four
    // digits reads "2345".
    EXPECT_EQ(OffsetTextForPosition(0x1A0, 4), "01A0");
    EXPECT_EQ(OffsetTextForPosition(0x1A0, 3), "1A0");
    EXPECT_EQ(OffsetTextForPosition(0x12345, 4), "2345");
    EXPECT_EQ(OffsetTextForPosition(5, 0), "");
}

TEST(HexGeometryTest, ColumnsAndPanes)
{
    // At 542 pixels, 17 bytes fit a row when the text pane is shown. Hiding the pane frees its 7
    // pixels per byte, so 23 fit. A width of 40 fits none and gives 0.
    HexGeometry g = sevenPixelGeometry(542, 300, 0, 1000);
    EXPECT_EQ(LeftHandWidth(g), 29);
    EXPECT_EQ(BytesPerLineForWidth(g, 542), 17);
    g.showText = false;
    EXPECT_EQ(BytesPerLineForWidth(g, 542), 23);
    g.showText = true;
    EXPECT_EQ(BytesPerLineForWidth(g, 40), 0);

    // With 16 bytes the text pane is 16 * 7 = 112 wide and sits 15 pixels in from the right, at
    // 415. The hex pane runs from 29 to one character width short of that, 379 pixels. Without the
    // text pane, the hex pane takes all 513 pixels right of the offsets.
    g.bytesPerLine = 16;
    EXPECT_EQ(TextLeftSide(g), 542 - 15 - 112);
    EXPECT_EQ(TextAreaWidth(g), 112);
    EXPECT_EQ(HexAreaWidth(g), TextLeftSide(g) - 29 - 7);
    g.showText = false;
    EXPECT_EQ(HexAreaWidth(g), 542 - 29);

    // Three digits add one character width (7) to the 29 of two digits, while no digits leaves 5.
    g.offsetDigits = 0;
    EXPECT_EQ(LeftHandWidth(g), 5);
    g.offsetDigits = 3;
    EXPECT_EQ(LeftHandWidth(g), 36);
}

TEST(HexGeometryTest, RowsTopLineAndWidening)
{
    // 100 / 15 is 6.67, so true counts only whole rows (6) and false also counts the partial one
    // (7). At a height of 90 both give 6. The top line is firstOffset / bytesPerLine, 48 / 16 = 3.
    HexGeometry g = sevenPixelGeometry(500, 100, 16, 100);
    EXPECT_EQ(LinesDisplayed(g, true), 6);
    EXPECT_EQ(LinesDisplayed(g, false), 7);
    g.height = 90;
    EXPECT_EQ(LinesDisplayed(g, true), 6);
    EXPECT_EQ(LinesDisplayed(g, false), 6);
    g.firstOffset = 48;
    EXPECT_EQ(GetTopLine(g), 3);

    // The result is the extra width that 16 columns need, 496 pixels in all: -4 at width 500 and
    // 96 at width 400. A negative column count gives 0.
    EXPECT_EQ(AddPixelsForByteColumns(g, 16), -4);
    g.width = 400;
    EXPECT_EQ(AddPixelsForByteColumns(g, 16), 96);
    EXPECT_EQ(AddPixelsForByteColumns(g, -1), 0);

    // Degenerate metrics never divide by zero and the search ends.
    HexGeometry zero;
    EXPECT_EQ(BytesPerLineForWidth(zero, 500), 0);
    EXPECT_EQ(AddPixelsForByteColumns(zero, 16), 0);
    EXPECT_EQ(LinesDisplayed(zero, true), 0);
    EXPECT_EQ(GetTopLine(zero), 0);
    EXPECT_EQ(PointToByteOffset(zero, 100, 100), 0);
}

TEST(HexHitTest, PointToByteOffset)
{
    // 16 bytes per row: hex pane at x = 29, text pane at 542-15-112 = 415.
    HexGeometry g = sevenPixelGeometry(542, 300, 16, 100);
    // Each hex cell is 21 pixels wide. A point in the space after byte 3 already counts as byte 4,
    // while a point in the right half of a text character still gives that character. Points past
    // a pane's end snap to the row's end, points below the data to the total (100), points above
    // the canvas to 0, and points left of the hex pane to the row's first byte.
    const qint64 hex = LeftHandWidth(g), text = TextLeftSide(g);
    const struct {
        const char *what;
        qint64 x, y, expected;
    } cases[] = {
        {"first digit of byte 0", hex + 1, 1, 0},
        {"second digit of byte 3", hex + 3 * 21 + 8, 1, 3},
        {"space between bytes 3 and 4", hex + 3 * 21 + 15, 1, 4},
        {"second row", hex + 1, 16, 16},
        {"right half of a text character", text + 2 * 7 + 6, 1, 2},
        {"right of the last text character", text + 16 * 7 + 3, 1, 16},
        {"beyond the hex pane's right edge", text - 3, 1, 16},
        {"below the data", hex + 1, 15 * 10, 100},
        {"left of the hex pane", 0, 16, 16},
        {"above the canvas", hex + 1, -40, 0},
        {"text pane edge belongs to hex", text, 1, 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PointToByteOffset(g, c.x, c.y), c.expected) << c.what;
    // The boundary pixel itself belongs to the hex pane.
    EXPECT_TRUE(PointInText(g, text + 1));
    EXPECT_FALSE(PointInText(g, text));
}

TEST(HexSelectionOutline, RectanglesOfOneRowAndAWholeRow)
{
    HexGeometry g = sevenPixelGeometry(542, 300, 16, 100);
    // With no middle or last row, the outline is the cell's rectangle walked from its bottom-left
    // corner up, across, down and back, which is five points.
    const auto one = SelectionRectangles(g, 0, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one->hex.first, QRectF(29, 0, 21, 15));
    EXPECT_FALSE(one->hex.middle);
    EXPECT_EQ(*one->text.first, QRectF(TextLeftSide(g), 0, 7, 15));
    EXPECT_EQ(RectsToFigureShape(one->hex),
              QPolygonF({{29, 15}, {29, 0}, {50, 0}, {50, 15}, {29, 15}}));

    // A whole row: the last rectangle has no width and is ignored.
    const auto row = SelectionRectangles(g, 16, 16);
    ASSERT_TRUE(row);
    // A row selected from column 0 spans the whole hex area (379 pixels), wider than its 16 cells
    // of 21.
    EXPECT_EQ(row->hex.first->width(), HexAreaWidth(g));
    EXPECT_EQ(RectsToFigureShape(row->hex).size(), 5);
}

TEST(HexSelectionOutline, FigureShapes)
{
    // first covers x 20 to 50 on row 0, middle covers x 0 to 50 on rows 1 and 2, and last covers x
    // 0 to 10 on row 3. The path starts at first's bottom-left (20, 10) and closes along y = 10.
    const QRectF first(20, 0, 30, 10), middle(0, 10, 50, 20), last(0, 30, 10, 10);
    // Stair step over three rows, closed back at its start.
    EXPECT_EQ(RectsToFigureShape({first, middle, last}), QPolygonF({{20, 10},
                                                                    {20, 0},
                                                                    {50, 0},
                                                                    {50, 10},
                                                                    {50, 30},
                                                                    {10, 30},
                                                                    {10, 40},
                                                                    {0, 40},
                                                                    {0, 10},
                                                                    {20, 10}}));
    // Starting in column 0 the path already stands at its start.
    EXPECT_EQ(
        RectsToFigureShape({QRectF(0, 0, 50, 10), std::nullopt, QRectF(0, 10, 10, 10)}),
        QPolygonF({{0, 10}, {0, 0}, {50, 0}, {50, 10}, {10, 10}, {10, 20}, {0, 20}, {0, 10}}));
    // Middle without a usable last row.
    EXPECT_EQ(
        RectsToFigureShape({first, middle, QRectF(0, 30, 0, 10)}),
        QPolygonF({{20, 10}, {20, 0}, {50, 0}, {50, 10}, {50, 30}, {0, 30}, {0, 10}, {20, 10}}));
    // With no rectangles there is no figure.
    EXPECT_TRUE(RectsToFigureShape({}).isEmpty());
}

TEST(HexSelectionOutline, ClippedToTheView)
{
    HexGeometry g = sevenPixelGeometry(542, 100, 16, 1000); // 6 whole rows, 7 partly
    // Row 10 is at the top. Rows 10 to 15 are whole, and row 16 (offset 256) is only partly shown.
    g.firstOffset = 160;
    // Ends at the first displayed byte, or starts on the partly visible row.
    EXPECT_FALSE(SelectionRectangles(g, 100, 60));
    EXPECT_FALSE(SelectionRectangles(g, 160 + 6 * 16, 4));
    // Began above the view: drawn from the left edge of row 0.
    const auto above = SelectionRectangles(g, 150, 20);
    ASSERT_TRUE(above);
    EXPECT_EQ(above->hex.first->topLeft(), QPointF(29, 0));
    // Goes on below: cut one row below the last whole row.
    const auto below = SelectionRectangles(g, 170, 800);
    ASSERT_TRUE(below);
    // The last rectangle sits at y 105, the seventh row, already beyond the 100-pixel height.
    EXPECT_EQ(below->hex.last->y(), 7 * 15);
}

TEST(HexKeys, Translator)
{
    // Navigation keys become control codes whatever their text. Enter gives 3 while Return gives
    // 13, though both carry "\r". C with the text 0x03 gives nullopt, like modifier and function
    // keys.
    const struct {
        int key;
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {Qt::Key_Home, "", QString(QChar(1))},
        {Qt::Key_End, "", QString(QChar(4))},
        {Qt::Key_Left, "", QString(QChar(28))},
        {Qt::Key_Down, "", QString(QChar(31))},
        {Qt::Key_Backspace, "\b", QString(QChar(8))},
        {Qt::Key_Delete, "\x7f", QString(QChar(127))},
        {Qt::Key_PageDown, "", QString(QChar(12))},
        {Qt::Key_Tab, "\t", QString(QChar(9))},
        {Qt::Key_Return, "\r", QString(QChar(13))},
        {Qt::Key_Enter, "\r", QString(QChar(3))},
        {Qt::Key_Escape, "\x1b", QString(QChar(27))},
        {Qt::Key_A, "a", QString("a")},
        {Qt::Key_Shift, "", std::nullopt},
        {Qt::Key_Control, "", std::nullopt},
        {Qt::Key_F5, "", std::nullopt},
        {Qt::Key_C, "\x03", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyTextForEvent(c.key, c.text), c.expected) << c.key;
}

TEST(HexKeys, MoveCaret)
{
    // SelectionState is brace-initialized as start, length, direction, onLowNibble. Left collapses
    // the selection to its start and Right to its end. Up and Down move 16 from those points,
    // clamped to 0..total. With onLowNibble set, Right keeps 51 and Up lands on 34, which is 16
    // back from 50.
    const qint64 total = 100, bpl = 16;
    const struct {
        SelectionState from;
        int code;
        qint64 start;
    } cases[] = {
        {{10, 5, 0, false}, kKeyLeft, 10},   {{10, 5, 0, false}, kKeyRight, 15},
        {{10, 5, 0, false}, kKeyUp, -6 + 6}, // clamped at 0
        {{10, 5, 0, false}, kKeyDown, 31},   {{0, 0, 0, false}, kKeyLeft, 0},
        {{5, 0, 0, false}, kKeyUp, 0},       {{100, 0, 0, false}, kKeyRight, 100},
        {{90, 0, 0, false}, kKeyDown, 100},  {{50, 0, 0, false}, kKeyHome, 0},
        {{50, 0, 0, false}, kKeyEnd, 100},   {{51, 0, 0, true}, kKeyRight, 51},
        {{51, 0, 0, true}, kKeyUp, 34},      {{40, 0, 0, false}, kKeyRight, 41},
    };
    for (const auto &c : cases) {
        const SelectionState s = MoveCaret(c.from, c.code, total, bpl);
        EXPECT_EQ(s.start, c.start) << c.from.start << " key " << c.code;
        // Every caret move leaves an empty selection with the pending nibble cleared.
        EXPECT_EQ(s.length, 0);
        EXPECT_FALSE(s.onLowNibble);
    }
}

TEST(HexKeys, ExtendSelection)
{
    // The start 10 stays the anchor. Three Right steps push the end to 13. Four Left steps then
    // pull the end back past the anchor to 9, giving 9..10 with direction -1.
    SelectionState s{10, 0, 0, false};
    for (int i = 0; i < 3; ++i)
        s = ExtendSelection(s, kKeyRight, 100, 16);
    EXPECT_EQ(std::tuple(s.start, s.length, s.direction), std::tuple(10, 3, 1));
    for (int i = 0; i < 4; ++i)
        s = ExtendSelection(s, kKeyLeft, 100, 16);
    EXPECT_EQ(std::tuple(s.start, s.length, s.direction), std::tuple(9, 1, -1));

    // With direction 1 or 0 the end moves; with -1 the start moves. Crossing the anchor flips the
    // direction: {20, 4, 1} Up takes the end from 24 to 8, giving 8..20 with direction -1. Home
    // and End keep the existing direction. Down from the end at 95 clamps to 100.
    const struct {
        SelectionState from;
        int code;
        qint64 start, length, direction;
    } cases[] = {
        {{5, 0, 0, false}, kKeyUp, 0, 5, -1},       {{20, 10, 1, false}, kKeyHome, 0, 20, 1},
        {{20, 10, -1, false}, kKeyHome, 0, 30, -1}, {{30, 0, 0, false}, kKeyEnd, 30, 70, 1},
        {{20, 10, -1, false}, kKeyEnd, 30, 70, -1}, {{20, 10, 0, false}, kKeyLeft, 20, 9, 0},
        {{20, 4, 1, false}, kKeyUp, 8, 12, -1},     {{90, 5, 1, false}, kKeyDown, 90, 10, 1},
    };
    for (const auto &c : cases) {
        const SelectionState r = ExtendSelection(c.from, c.code, 100, 16);
        EXPECT_EQ(std::tuple(r.start, r.length, r.direction),
                  std::tuple(c.start, c.length, c.direction))
            << c.from.start << "+" << c.from.length << " key " << c.code;
    }
    // Shift+Home then Shift+Right keeps moving the end.
    SelectionState h = ExtendSelection({20, 10, 1, false}, kKeyHome, 100, 16);
    // Home gave 0..20 with direction 1, so Right moves the end from 20 to 21.
    h = ExtendSelection(h, kKeyRight, 100, 16);
    EXPECT_EQ(h.length, 21);
}

TEST(HexFonts, MonospaceTestAndChoice)
{
    QFont g = MakeHexFont("DejaVu Sans", 12);
    const QFont before = g;
    // The test needs the DejaVu Sans and DejaVu Sans Mono families to be installed.
    EXPECT_FALSE(IsFontMonoSpaced("No Such Font Family", 12, g));
    EXPECT_EQ(g, before);
    EXPECT_TRUE(IsFontMonoSpaced("DejaVu Sans Mono", 12, g));
    EXPECT_FALSE(IsFontMonoSpaced("DejaVu Sans", 12, g));

    QStringList list{"stale", "names"};
    // The old entries are replaced: exactly one name comes back.
    GetReasonableFonts(12, list, g);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(IsFontMonoSpaced(list.first(), 12, g)) << list.first().toStdString();
}
