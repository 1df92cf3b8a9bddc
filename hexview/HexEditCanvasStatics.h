#pragma once
// Free functions of the hex view: hex text, the clipboard's private type,
// the monospaced font choice, and the pure geometry, hit testing and key
// movement that the canvas uses. Everything except the font and clipboard
// functions is pure, so it can be tested without a widget.
#include <QByteArray>
#include <QKeyEvent>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QFont;
class QMimeData;

namespace HexEditCanvasStatics {

// The clipboard format of the hex view: signed 32-bit little-endian count,
// then the bytes.
inline constexpr char kHexDataType[] = "Corvane_HexData";
// The largest block the count field can describe.
inline constexpr qint64 kMaxHexDataCount = 2147483647;

// ---- hex text -------------------------------------------------------------

// Hex digits (white space ignored) to bytes; empty for an odd number of
// digits or any character that is not a hex digit.
QByteArray ConvertTextToBinary(const QByteArray &text);
// Two upper-case hex digits per byte.
QByteArray DataToHex(const QByteArray &bytes);

// ---- fonts ----------------------------------------------------------------

// The font every measurement of the view uses: family at a pixel size, with
// hinting and kerning fixed so that every platform plugin measures alike.
QFont MakeHexFont(const QString &family, qint64 pixelSize);
// True when the installed family covers Mac Roman (Latin) and three probe
// texts measure the same whole width. Sets g to the font when it measured.
bool IsFontMonoSpaced(const QString &name, qint64 size, QFont &g);
// Fills list with exactly one name: the first monospaced installed family,
// else "Andale Mono" or "Monaco" when installed, else "System".
void GetReasonableFonts(qint64 size, QStringList &list, QFont &g);

// ---- clipboard ------------------------------------------------------------

// The private data of the clipboard content, or nullopt when it is absent or
// malformed (shorter than its count field, negative count, count past the
// data).
std::optional<QByteArray> HexData(const QMimeData &clipboard);
// Adds the private type holding block (count + bytes).
void SetHexData(QMimeData &clipboard, const QByteArray &block);
// Builds the clipboard content for data: the text (hex digits, or the bytes
// as Mac Roman characters when asText) plus the private type. A block too
// large for the count field goes as text only.
QMimeData *MakeClipboardData(const QByteArray &data, bool asText);
// Replaces the system clipboard's content with MakeClipboardData.
void PutDataIntoClipboard(const QByteArray &data, bool asText);

// ---- geometry -------------------------------------------------------------

// What the geometry of one layout depends on. Widths in pixels; charWidth
// may be fractional.
struct HexGeometry {
    double charWidth = 0;    // mMWidth
    qint64 lineHeight = 0;   // mXHeight
    qint64 width = 0;        // canvas width
    qint64 height = 0;       // canvas height
    qint64 offsetDigits = 2; // digits of the offset column, 0 for none
    qint64 bytesPerLine = 0;
    qint64 bytesPerGroup = 1;
    bool showText = true;
    qint64 firstOffset = 0; // mFirstDisplayedOffset
    qint64 total = 0;       // data length
};

// Automatic digits of the offset column for a data length.
qint64 OffsetCharLength(qint64 total);
QString OffsetTextForPosition(qint64 offset, qint64 digits);
inline qint64 OffsetLeftSide()
{
    return 5;
}
qint64 LeftHandWidth(const HexGeometry &g);
inline qint64 HexLeftSide(const HexGeometry &g)
{
    return LeftHandWidth(g);
}
qint64 TextLeftSide(const HexGeometry &g);
qint64 TextAreaWidth(const HexGeometry &g);
qint64 HexAreaWidth(const HexGeometry &g);
qint64 LinesDisplayed(const HexGeometry &g, bool wholeRowsOnly);
qint64 GetTopLine(const HexGeometry &g);
// Bytes per row that a canvas of g.width gives (0 when too narrow).
qint64 BytesPerLineForWidth(const HexGeometry &g, qint64 width);
// Rows that all data needs; 0 while no byte fits a row.
qint64 LinesRequired(const HexGeometry &g);
// Pixels to add to the width so that a row holds n bytes; 0 when no width up
// to a sane limit gives exactly n.
qint64 AddPixelsForByteColumns(const HexGeometry &g, qint64 n);
// Character index of a byte column in the hex pane.
qint64 HexCharIndex(qint64 column, qint64 bytesPerGroup);

bool PointInText(const HexGeometry &g, qint64 x);
// The byte position a point designates, always within 0 .. total.
qint64 PointToByteOffset(const HexGeometry &g, qint64 x, qint64 y);

// Up to three rectangles of one pane's selection.
struct SelectionRects {
    std::optional<QRectF> first, middle, last;
};
struct PaneSelection {
    SelectionRects hex, text; // text empty when the text pane is hidden
};
// The rectangles of the selection start .. start+length in both panes;
// nullopt when nothing of it is drawn.
std::optional<PaneSelection> SelectionRectangles(const HexGeometry &g, qint64 start, qint64 length);
// The outline polygon of one pane's rectangles, as the points of its
// segments in order; empty when first is missing.
QPolygonF RectsToFigureShape(const SelectionRects &rects);

// ---- keys -----------------------------------------------------------------

enum KeyCode : int {
    kKeyHome = 1,
    kKeyEnd = 4,
    kKeyHelp = 5,
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyPageUp = 11,
    kKeyPageDown = 12,
    kKeyLeft = 28,
    kKeyRight = 29,
    kKeyUp = 30,
    kKeyDown = 31,
    kKeyDelete = 127,
};

// The key text the view works with for a Qt key: the movement and editing
// keys become their one-character codes, other keys their typed text.
// nullopt for modifier-only keys and keys that type nothing.
std::optional<QString> KeyTextForEvent(int key, const QString &text);

struct SelectionState {
    qint64 start = 0;
    qint64 length = 0;
    qint64 direction = 0; // -1 the start moves, 1 (or 0) the end moves
    bool onLowNibble = false;
};
// The caret after a movement key without Shift.
SelectionState MoveCaret(const SelectionState &s, int code, qint64 total, qint64 bytesPerLine);
// The selection after a movement key with Shift.
SelectionState ExtendSelection(const SelectionState &s, int code, qint64 total,
                               qint64 bytesPerLine);

} // namespace HexEditCanvasStatics
