/*
 * Free helpers of the hex view. They convert hex text, pick a font, pack the clipboard, compute
 * layout from a HexGeometry, map key codes and move the caret or selection. The geometry functions
 * build on one another: LeftHandWidth fixes where the hex pane starts, TextLeftSide measures back
 * from the right edge, and hit testing and selection drawing combine the two. On the clipboard,
 * CopiedBytes builds its text and the count-prefixed block only when a reader asks for them, and
 * HexData reads back the layout that SetHexData writes.
 */
#include "hexview/HexEditCanvasStatics.h"

#include "forks/HexDigits.h"
#include "framework/MacRoman.h"

#include <QClipboard>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace HexEditCanvasStatics {
namespace {

// Only the six ASCII white-space characters are skipped; every other byte, non-ASCII included,
// goes on to the digit check.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Int() of the framework: towards zero, and safe for huge or odd values.
qint64 trunc64(double v)
{
    // Converting a non-finite double to an integer is undefined, so NaN and infinities give 0
    // here.
    if (!std::isfinite(v))
        return 0;
    return static_cast<qint64>(std::trunc(v));
}

} // namespace

// ---- hex text -------------------------------------------------------------

QByteArray ConvertTextToBinary(const QByteArray &text)
{
    // White space is stripped before pairing, so a pair may straddle it: "4 F" gives the one byte
    // 0x4F.
    QByteArray digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (!isSpace(c))
            digits.append(c);
    }
    // An odd digit count such as "ABC" answers empty, just as a bad character does, so the result
    // is either complete or empty.
    if (digits.size() % 2 != 0)
        return {};
    QByteArray out;
    out.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int hi = hexdigit::value(digits[i]);
        const int lo = hexdigit::value(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out.append(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

QByteArray DataToHex(const QByteArray &bytes)
{
    // toHex writes lower case with no separators, so the bytes 0x0A 0xFF become "0AFF".
    return bytes.toHex().toUpper();
}

// ---- fonts ----------------------------------------------------------------

QFont MakeHexFont(const QString &family, qint64 pixelSize)
{
    QFont font(family);
    // The pixel size is clamped to 1..512, so a zero or very large size from the host still gives
    // a usable font.
    font.setPixelSize(static_cast<int>(std::clamp<qint64>(pixelSize, 1, 512)));
    // Unhinted outlines give the same advances on every platform plugin, so
    // the offscreen platform lays out exactly as a real display does.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    font.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    return font;
}

bool IsFontMonoSpaced(const QString &name, qint64 size, QFont &g)
{
    // The family is matched without regard to case, and g is then built with the installed
    // spelling.
    const QStringList families = QFontDatabase::families();
    const auto it = std::find_if(families.begin(), families.end(), [&](const QString &f) {
        return f.compare(name, Qt::CaseInsensitive) == 0;
    });
    // A family that is not installed or cannot show Mac Roman text is no
    // candidate; g stays as it was.
    if (it == families.end() || !QFontDatabase::writingSystems(*it).contains(QFontDatabase::Latin))
        return false;
    g = MakeHexFont(*it, size);
    const QFontMetricsF fm(g);
    // The widths are truncated to whole pixels, so advances that differ by less than a pixel still
    // count as equal: 57.9 and 57.2 both give 57.
    const qint64 a = trunc64(fm.horizontalAdvance(QStringLiteral("1i1lill.")));
    const qint64 b = trunc64(fm.horizontalAdvance(QStringLiteral("wmw-zpr#")));
    const qint64 c = trunc64(fm.horizontalAdvance(QString(8, QLatin1Char(' '))));
    return a == b && b == c;
}

void GetReasonableFonts(qint64 size, QStringList &list, QFont &g)
{
    // The loop returns at the first family that passes, so the list holds a single name. When none
    // passes, g keeps the font of the last family that was measured.
    list.clear();
    QString fallback;
    for (const QString &family : QFontDatabase::families()) {
        if (IsFontMonoSpaced(family, size, g)) {
            list.append(family);
            return;
        }
        // Only the first of the two named families that is found is remembered.
        if (fallback.isEmpty() &&
            (family.compare(QLatin1String("Andale Mono"), Qt::CaseInsensitive) == 0 ||
             family.compare(QLatin1String("Monaco"), Qt::CaseInsensitive) == 0))
            fallback = family;
    }
    list.append(fallback.isEmpty() ? QStringLiteral("System") : fallback);
}

// ---- clipboard ------------------------------------------------------------

std::optional<QByteArray> HexData(const QMimeData &clipboard)
{
    const QString type = QString::fromLatin1(kHexDataType);
    if (!clipboard.hasFormat(type))
        return std::nullopt;
    const QByteArray raw = clipboard.data(type);
    if (raw.size() < 4)
        return std::nullopt;
    // At least four bytes are known to be there. Bytes after the counted block are ignored: with
    // 10 bytes and a count of 3, bytes 4 to 6 are returned.
    const qint32 count = qFromLittleEndian<qint32>(raw.constData());
    if (count < 0 || count > raw.size() - 4)
        return std::nullopt;
    return raw.mid(4, count);
}

void SetHexData(QMimeData &clipboard, const QByteArray &block)
{
    QByteArray raw(4, '\0');
    // CopiedBytes calls this only for blocks up to kMaxHexDataCount, so the size fits the 32-bit
    // field.
    qToLittleEndian<qint32>(static_cast<qint32>(block.size()), raw.data());
    raw.append(block);
    clipboard.setData(QString::fromLatin1(kHexDataType), raw);
}

namespace {

// The copied bytes, with their text and their private block made only when
// a reader asks for them: held on the clipboard, a large copy costs its
// bytes, not its hex text in UTF-16 as well.
class CopiedBytes : public QMimeData {
public:
    CopiedBytes(const QByteArray &data, bool asText) : mData(data), mAsText(asText) {}

    QStringList formats() const override
    {
        QStringList out{QStringLiteral("text/plain")};
        // The count field is 32 bits: a larger block would be described
        // wrongly, so it travels as text alone.
        if (mData.size() <= kMaxHexDataCount)
            out << QString::fromLatin1(kHexDataType);
        return out;
    }

    // hasFormat follows formats(), so a block over the limit never advertises the private type.
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        // Each text form comes in the type asked for: a QByteArray request gets Latin-1 hex or
        // UTF-8 text, any other request gets a QString.
        if (mimeType == QLatin1String("text/plain")) {
            if (!mAsText) {
                // Nothing is cached, so every read of the text builds the hex again.
                const QByteArray hex = DataToHex(mData);
                return type.id() == QMetaType::QByteArray ? QVariant(hex)
                                                          : QVariant(QString::fromLatin1(hex));
            }
            const QString text = macroman::decode(mData);
            return type.id() == QMetaType::QByteArray ? QVariant(text.toUtf8()) : QVariant(text);
        }
        if (mimeType == QLatin1String(kHexDataType) && mData.size() <= kMaxHexDataCount) {
            // A scratch QMimeData reuses SetHexData, so the count layout is written in one place
            // only.
            QMimeData block;
            SetHexData(block, mData);
            return block.data(mimeType);
        }
        return QVariant();
    }

private:
    const QByteArray mData;
    const bool mAsText;
};

} // namespace

QMimeData *MakeClipboardData(const QByteArray &data, bool asText)
{
    // The caller owns the new object until it passes it on; QClipboard::setMimeData takes
    // ownership.
    return new CopiedBytes(data, asText);
}

void PutDataIntoClipboard(const QByteArray &data, bool asText)
{
    QGuiApplication::clipboard()->setMimeData(MakeClipboardData(data, asText));
}

// ---- geometry -------------------------------------------------------------

qint64 OffsetCharLength(qint64 total)
{
    // One pair of digits per byte of the largest offset, total-1. A total of 256 gives 2 digits,
    // 257 gives 4 (256 needs two bytes) and 65537 gives 6.
    if (total <= 256)
        return 2;
    qint64 digits = 2;
    quint64 value = static_cast<quint64>(total - 1);
    while (value > 255) {
        digits += 2;
        value /= 256;
    }
    return digits;
}

QString OffsetTextForPosition(qint64 offset, qint64 digits)
{
    if (digits <= 0)
        return {};
    // Eight zeros are put in front and the rightmost digits kept, so offset 0x1A with 4 digits
    // gives "001A".
    const QString text = QStringLiteral("00000000") + QString::number(offset, 16).toUpper();
    return text.right(static_cast<qsizetype>(digits));
}

qint64 LeftHandWidth(const HexGeometry &g)
{
    // With no offset column the hex pane starts at 5 px, like OffsetLeftSide. Otherwise 4 digits
    // at 7.5 px give 15 + 30 = 45.
    if (g.offsetDigits < 1)
        return 5;
    return trunc64(15 + static_cast<double>(g.offsetDigits) * g.charWidth);
}

qint64 TextLeftSide(const HexGeometry &g)
{
    // The text pane is measured from the right edge: width 600 with 16 bytes at 7.5 px gives 600 -
    // 135 = 465.
    return trunc64(static_cast<double>(g.width) -
                   (15 + static_cast<double>(g.bytesPerLine) * g.charWidth));
}

qint64 TextAreaWidth(const HexGeometry &g)
{
    return trunc64(static_cast<double>(g.bytesPerLine) * g.charWidth);
}

qint64 HexAreaWidth(const HexGeometry &g)
{
    // With the text pane shown, the hex pane ends one character before it; otherwise the hex pane
    // runs to the canvas edge.
    if (g.showText)
        return trunc64(static_cast<double>(TextLeftSide(g) - HexLeftSide(g)) - g.charWidth);
    return g.width - HexLeftSide(g);
}

qint64 LinesDisplayed(const HexGeometry &g, bool wholeRowsOnly)
{
    if (g.lineHeight <= 0 || g.height <= 0)
        return 0;
    // Height 100 with 16 px lines gives 6 whole rows, or 7 when the partial row counts.
    return wholeRowsOnly ? g.height / g.lineHeight : (g.height + g.lineHeight - 1) / g.lineHeight;
}

qint64 GetTopLine(const HexGeometry &g)
{
    if (g.bytesPerLine <= 0)
        return 0;
    // A first offset in the middle of a row gives the row that holds it.
    return g.firstOffset / g.bytesPerLine;
}

qint64 BytesPerLineForWidth(const HexGeometry &g, qint64 width)
{
    if (g.charWidth <= 0 || g.bytesPerGroup <= 0)
        return 0;
    // Example: width 600, 4 offset digits, 7.5 px characters, groups of 4, text shown. The left
    // side is 45, leaving 540 px, which is 72 columns. Each group takes 3*4+1 = 13 columns, so 5
    // groups fit, giving 20 bytes.
    const double available = static_cast<double>(width - LeftHandWidth(g) - 15);
    const qint64 columns = trunc64(available / g.charWidth);
    const qint64 unit = g.showText ? 3 * g.bytesPerGroup + 1 : 2 * g.bytesPerGroup + 1;
    return std::max<qint64>(0, (columns / unit) * g.bytesPerGroup);
}

qint64 LinesRequired(const HexGeometry &g)
{
    if (g.bytesPerLine <= 0)
        return 0;
    // Rounds up: 33 bytes at 16 per row need 3 rows.
    return (g.total + g.bytesPerLine - 1) / g.bytesPerLine;
}

qint64 AddPixelsForByteColumns(const HexGeometry &g, qint64 n)
{
    // Rows only widen as the width grows, so the search stops once the
    // count is passed; the width limit bounds it for degenerate metrics.
    constexpr qint64 kWidthLimit = 1 << 22;
    // Widths are tried in 4 px steps from 8. The answer is 4 px past the first width that fits,
    // less the current width, so it is negative when the canvas is already wider.
    for (qint64 w = 8; w <= kWidthLimit; w += 4) {
        const qint64 bytes = BytesPerLineForWidth(g, w);
        if (bytes == n)
            return w + 4 - g.width;
        if (bytes > n)
            break;
    }
    return 0;
}

qint64 HexCharIndex(qint64 column, qint64 bytesPerGroup)
{
    // A full group spans 2k+1 characters, its digits plus one separator. With k = 4, column 5
    // gives 9*1 + 2*1 = 11.
    const qint64 k = std::max<qint64>(1, bytesPerGroup);
    return (2 * k + 1) * (column / k) + 2 * (column % k);
}

bool PointInText(const HexGeometry &g, qint64 x)
{
    return g.showText && TextLeftSide(g) < x;
}

qint64 PointToByteOffset(const HexGeometry &g, qint64 x, qint64 y)
{
    if (g.bytesPerLine < 1 || g.charWidth <= 0)
        return 0;
    const double w = g.charWidth;
    qint64 column = 0;
    if (PointInText(g, x)) {
        column = trunc64(static_cast<double>(x - TextLeftSide(g)) / w);
    } else {
        const qint64 k = std::max<qint64>(1, g.bytesPerGroup);
        const double area = static_cast<double>(HexAreaWidth(g));
        // This inverts HexCharIndex, and a point past the hex area snaps to two characters before
        // its end. With k = 4, character 11 gives 4 + 1 = 5. The separator, character 8, gives
        // column 4, the first byte of the next group.
        qint64 c = trunc64(static_cast<double>(x - HexLeftSide(g)) / w);
        if (static_cast<double>(c) >= area / w)
            c = trunc64(area / w - 2);
        column = k * (c / (2 * k + 1)) + (c % (2 * k + 1)) / 2;
    }
    // Points left of the pane designate the first byte of their row.
    column = std::clamp<qint64>(column, 0, g.bytesPerLine);
    const qint64 row = g.lineHeight > 0 ? y / g.lineHeight : 0;
    const qint64 offset = g.firstOffset + row * g.bytesPerLine + column;
    // A point below the data gives total, the position after the last byte.
    return std::clamp<qint64>(offset, 0, std::max<qint64>(0, g.total));
}

std::optional<PaneSelection> SelectionRectangles(const HexGeometry &g, qint64 start, qint64 length)
{
    const qint64 bpl = g.bytesPerLine;
    if (length <= 0 || bpl < 1)
        return std::nullopt;
    const qint64 first = g.firstOffset;
    // Only whole rows count for the start, so a selection that begins in the partial bottom row or
    // below it draws nothing.
    const qint64 whole = LinesDisplayed(g, true);
    const qint64 end = start + length;
    if (start >= first + whole * bpl || end <= first)
        return std::nullopt;
    // A selection that began above the view starts at row 0, column 0.
    const qint64 r = std::max<qint64>(0, start - first);
    const qint64 startRow = r / bpl, startCol = r % bpl;
    // The end is capped one row past the whole rows. With 6 whole rows and 16 bytes per row the
    // cap is 112, so a long selection ends at row 7, column 0.
    const qint64 e = std::min<qint64>(end - first, (whole + 1) * bpl);
    const qint64 endRow = e / bpl, endCol = e % bpl;
    if (endRow < startRow)
        return std::nullopt;

    const double w = g.charWidth;
    const double h = static_cast<double>(g.lineHeight);
    auto paneRects = [&](double left, double areaWidth, qint64 s, qint64 en) {
        SelectionRects rects;
        // One row takes one rectangle. Across rows, the first runs to the pane's right edge and
        // the last starts at the pane's left, with the middle covering only the full rows between
        // them.
        if (startRow == endRow) {
            rects.first = QRectF(left + s * w, startRow * h, (en - s) * w, h);
            return rects;
        }
        rects.first = QRectF(left + s * w, startRow * h, areaWidth - s * w, h);
        rects.last = QRectF(left, endRow * h, en * w, h);
        if (startRow + 1 < endRow)
            rects.middle = QRectF(left, (startRow + 1) * h, areaWidth, (endRow - startRow - 1) * h);
        return rects;
    };

    PaneSelection pane;
    pane.hex =
        paneRects(static_cast<double>(HexLeftSide(g)), static_cast<double>(HexAreaWidth(g)),
                  HexCharIndex(startCol, g.bytesPerGroup), HexCharIndex(endCol, g.bytesPerGroup));
    if (g.showText)
        pane.text = paneRects(static_cast<double>(TextLeftSide(g)),
                              static_cast<double>(TextAreaWidth(g)), startCol, endCol);
    return pane;
}

QPolygonF RectsToFigureShape(const SelectionRects &rects)
{
    if (!rects.first)
        return {};
    const QRectF &a = *rects.first;
    const double ax = a.x(), ay = a.y(), aw = a.width(), ah = a.height();
    QPolygonF path;
    // The outline starts at the first rectangle's bottom-left, goes up, across, then down its
    // right side.
    path << QPointF(ax, ay + ah) << QPointF(ax, ay) << QPointF(ax + aw, ay)
         << QPointF(ax + aw, ay + ah);
    // An end column of 0 gives a last rectangle of zero width, which is treated as absent.
    const bool lastUsable = rects.last && rects.last->width() > 0 && rects.last->height() > 0;
    if (!rects.middle) {
        if (!lastUsable) {
            // This closes the outline back at its starting point.
            path << QPointF(ax, ay + ah);
            return path;
        }
        const QRectF &c = *rects.last;
        path << QPointF(c.x() + c.width(), c.y()) << QPointF(c.x() + c.width(), c.y() + c.height())
             << QPointF(c.x(), c.y() + c.height()) << QPointF(c.x(), c.y());
        // Without a middle the last row sits right under the first, so when both start at the same
        // x the outline already ends on its first point.
        if (c.x() != ax)
            path << QPointF(ax, ay + ah);
        return path;
    }
    const QRectF &b = *rects.middle;
    const double bottom = b.y() + b.height();
    path << QPointF(ax + aw, bottom);
    if (!lastUsable) {
        // With no usable last row, the outline runs along the middle's bottom and up its left
        // side.
        path << QPointF(b.x(), bottom) << QPointF(b.x(), b.y());
        if (ax != b.x())
            path << QPointF(ax, ay + ah);
        return path;
    }
    // Up the pane's left edge through the last and the middle rows, then
    // along the first row's bottom back to its start.
    const QRectF &c = *rects.last;
    path << QPointF(c.x() + c.width(), bottom) << QPointF(c.x() + c.width(), c.y() + c.height())
         << QPointF(c.x(), c.y() + c.height()) << QPointF(c.x(), b.y());
    if (c.x() != ax)
        path << QPointF(ax, ay + ah);
    return path;
}

// ---- keys -----------------------------------------------------------------

std::optional<QString> KeyTextForEvent(int key, const QString &text)
{
    // Each movement or editing key becomes a one-character string holding its code.
    auto code = [](int c) { return std::optional<QString>(QString(QChar(c))); };
    switch (key) {
    case Qt::Key_Home:
        return code(kKeyHome);
    case Qt::Key_End:
        return code(kKeyEnd);
    case Qt::Key_Help:
    // Insert shares Help's code.
    case Qt::Key_Insert:
        return code(kKeyHelp);
    case Qt::Key_Backspace:
        return code(kKeyBackspace);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return code(kKeyTab);
    case Qt::Key_PageUp:
        return code(kKeyPageUp);
    case Qt::Key_PageDown:
        return code(kKeyPageDown);
    case Qt::Key_Left:
        return code(kKeyLeft);
    case Qt::Key_Right:
        return code(kKeyRight);
    case Qt::Key_Up:
        return code(kKeyUp);
    case Qt::Key_Down:
        return code(kKeyDown);
    case Qt::Key_Delete:
        return code(kKeyDelete);
    case Qt::Key_Return:
        return code(13);
    case Qt::Key_Enter:
        return code(3);
    case Qt::Key_Escape:
        return code(27);
    default:
        break;
    }
    // Modifier keys type nothing; control characters from Ctrl+letter would
    // be mistaken for the movement codes above.
    if (text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F)
        return std::nullopt;
    return text;
}

SelectionState MoveCaret(const SelectionState &s, int code, qint64 total, qint64 bytesPerLine)
{
    qint64 p = 0;
    switch (code) {
    case kKeyHome:
        p = 0;
        break;
    case kKeyEnd:
        p = total;
        break;
    case kKeyLeft:
        // Left on a selection collapses it to its start; on a caret it moves back one byte.
        p = s.length > 0 ? s.start : s.start - 1;
        break;
    case kKeyRight:
        // On a caret at 10, Right gives 11, or 10 with the nibble flag cleared when on the low
        // nibble. On a selection it collapses to the selection's end.
        p = s.start + s.length + (s.length == 0 && !s.onLowNibble ? 1 : 0);
        break;
    case kKeyUp:
        p = s.start - bytesPerLine - (s.onLowNibble ? 1 : 0);
        break;
    case kKeyDown:
        // Down from 10 on the low nibble, with 16 bytes per row, gives 10 + 16 - 1 = 25.
        p = s.start + s.length + bytesPerLine - (s.onLowNibble ? 1 : 0);
        break;
    default:
        p = 0;
        break;
    }
    SelectionState out = s;
    out.onLowNibble = false;
    // The clamp keeps the caret within 0..total, so Left at 0 stays at 0.
    out.start = std::clamp<qint64>(p, 0, std::max<qint64>(0, total));
    out.length = 0;
    return out;
}

SelectionState ExtendSelection(const SelectionState &s, int code, qint64 total, qint64 bytesPerLine)
{
    SelectionState out = s;
    out.onLowNibble = false;
    qint64 st = s.start, l = s.length;
    // The direction is chosen only when starting from a caret; Left, Up and Home make the start
    // the moving end.
    if (l == 0) {
        out.direction = (code == kKeyLeft || code == kKeyUp || code == kKeyHome) ? -1 : 1;
    }
    const bool startMoves = out.direction == -1;
    const qint64 tb = bytesPerLine;
    switch (code) {
    case kKeyHome:
        // Home selects from 0 to the fixed end, which is the old end when the start moves and the
        // old start otherwise.
        l = startMoves ? s.start + s.length : s.start;
        st = 0;
        break;
    case kKeyEnd:
        if (startMoves)
            st = s.start + s.length;
        l = total - st;
        break;
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown: {
        // Left and Up move backwards; the moving end follows the key.
        const qint64 step = (code == kKeyLeft || code == kKeyRight) ? 1 : tb;
        const qint64 delta = (code == kKeyLeft || code == kKeyUp) ? -step : step;
        if (startMoves) {
            st += delta;
            l -= delta;
        } else {
            l += delta;
        }
        break;
    }
    default:
        break;
    }
    // Moving past the fixed end flips the selection. Start 10, length 2, end moving, Up at 16 per
    // row: length becomes -14 and start -4. The flip gives start -4, length 14, direction -1, and
    // the clamp below makes it 0..10.
    if (l < 0) {
        st += l;
        l = -l;
        out.direction = out.direction == 0 ? -1 : -out.direction;
    }
    // The range is cut to 0..total, shortening the length by whatever lay outside.
    if (st < 0) {
        l += st;
        st = 0;
    } else if (st > total) {
        l -= st - total;
        st = total;
    } else if (st + l > total) {
        l = total - st;
    }
    out.start = st;
    out.length = std::max<qint64>(0, l);
    return out;
}

} // namespace HexEditCanvasStatics
