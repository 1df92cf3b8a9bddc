/*
 * Sets up, lays out and paints the canvas, and keeps its selection and scroll position. Every
 * paint rebuilds the whole picture in an offscreen pixmap. It refreshes the font, recomputes bytes
 * per line, fetches only the visible rows from the host and turns them into three
 * carriage-return-separated strings (offsets, hex, text). It then draws background, selection,
 * strings, dividers, caret and focus ring, and copies the picture onto the widget. Geometry
 * questions build a HexGeometry snapshot from the current fields and pass it to the
 * HexEditCanvasStatics functions, and state changes tell the host, then call doPaint(nullptr),
 * which only schedules a paint.
 */
#include "hexview/HexEditCanvas.h"

#include "framework/MacRoman.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBeep.h"
#include "hexview/HexFontMeasurements.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace HexEditCanvasStatics;

namespace {

constexpr char kMacRoman[] = "macintosh";
constexpr int kFocusRingWidth = 2;

// Non-finite input (NaN, infinity) yields 0 instead of an undefined conversion; finite values drop
// their fraction toward zero, so -2.7 gives -2.
qint64 truncate(double v)
{
    return std::isfinite(v) ? static_cast<qint64>(std::trunc(v)) : 0;
}

// Answers every event of a canvas without a host.
HexEditCanvasHost &nullHost()
{
    // One function-local object, built on first use, stands in as the host of every canvas whose
    // mHost is null.
    static HexEditCanvasHost host;
    return host;
}

} // namespace

HexEditCanvas::HexEditCanvas(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Every 50 ms the tick extends the drag only while the button is held, drags are not ignored
    // and the last pointer position lies above (y < 0) or below (y > height) the view; otherwise
    // the timer stops itself, so it never outlives the drag.
    mDragScroll.setInterval(50);
    connect(&mDragScroll, &QTimer::timeout, this, [this] {
        if (mDragHeld && !mIgnoreDrag && (mLastMouseY < 0 || mLastMouseY > height()))
            dragTo(mLastMouseX, mLastMouseY);
        else
            mDragScroll.stop();
    });

    // Bound to the receiver: the dispatcher drops them with the canvas.
    MenuDispatcher &d = MenuDispatcher::instance();
    d.bind(this, QStringLiteral("EditCopy"), [this] { return _EditCopy_Action(); });
    d.bind(this, QStringLiteral("EditClear"), [this] { return _EditClear_Action(); });
    d.bind(this, QStringLiteral("EditCut"), [this] { return _EditCut_Action(); });
    d.bind(this, QStringLiteral("EditPaste"), [this] { return _EditPaste_Action(); });
    d.bind(this, QStringLiteral("EditSelectAll"), [this] { return _EditSelectAll_Action(); });
    d.setEnabler(this, [this] { Event_EnableMenuItems(); });
}

HexEditCanvasHost &HexEditCanvas::host()
{
    return mHost ? *mHost : nullHost();
}

qint64 HexEditCanvas::total()
{
    return std::max<qint64>(0, host().GetTotalDataLength());
}

HexGeometry HexEditCanvas::layoutGeometry()
{
    // Built fresh on each call, so it reflects the fields at that moment; AddPixelsForFullHeight
    // relies on this when it swaps mBytesPerLine for a trial value.
    HexGeometry g;
    g.charWidth = mMWidth;
    g.lineHeight = mXHeight;
    g.width = width();
    g.height = height();
    g.offsetDigits = GetOffsetCharLength();
    g.bytesPerLine = mBytesPerLine;
    g.bytesPerGroup = mBytesPerGroup;
    g.showText = mShowText;
    g.firstOffset = mFirstDisplayedOffset;
    g.total = total();
    return g;
}

// ---- opening, font and displayed text ---------------------------------------

void HexEditCanvas::Event_Open()
{
    // -1 for mCharactersForOffset means the offset width is derived from the data length (see
    // GetOffsetCharLength); a zero mBytesPerGroup before this point would otherwise reach the
    // layout.
    mBytesPerGroup = 1;
    mShowText = true;
    mInputEncoding = QLatin1String(kMacRoman);
    mOutputEncoding = QLatin1String(kMacRoman);
    mCharactersForOffset = -1;
    mSelStart = 0;
    mSelLength = 0;
    mWriteable = false;
    {
        // A throwaway pixmap supplies a painter so the font can be measured before any paint; the
        // inner scope ends the painter before the pixmap is destroyed.
        QPixmap picture(32, 32);
        QPainter g(&picture);
        SetDisplayCharacteristics(g);
    }
    host().Open();
    // Runs after the host's Open so the selection is clamped against the host's data length.
    Reset();
}

void HexEditCanvas::SetDisplayCharacteristics(QPainter &g)
{
    // A non-positive size or empty name from the host falls back to the last used value, or to 12
    // and Andale Mono the first time, and forces new measurements; for example, a host answering 0
    // on first use gives size 12.
    bool rebuild = false;
    qint64 size = host().GetFontSize();
    if (size <= 0) {
        size = mLastFontSize > 0 ? mLastFontSize : 12;
        rebuild = true;
    }
    QString name = host().GetFont();
    if (name.isEmpty()) {
        name = mLastFontName.isEmpty() ? QStringLiteral("Andale Mono") : mLastFontName;
        rebuild = true;
    }
    // The name comparison ignores case; a changed name or size is probed for monospacing, and a
    // proportional font is replaced by the first reasonable font, or "System" when none is found.
    if (name.isEmpty() || name.compare(mLastFontName, Qt::CaseInsensitive) != 0 ||
        size != mLastFontSize) {
        QFont probe = g.font();
        if (name.isEmpty() || !IsFontMonoSpaced(name, size, probe)) {
            QStringList fonts;
            GetReasonableFonts(size, fonts, probe);
            name = fonts.value(0, QStringLiteral("System"));
        }
        rebuild = true;
    }
    // The font object is rebuilt on every call, but the measurements and the bad-byte table change
    // only when rebuild is set.
    mFont = MakeHexFont(name, size);
    g.setFont(mFont);
    if (rebuild) {
        mLastFontName = name;
        mLastFontSize = size;
        CacheCommonData(g);
        DetermineBadCharacters(name, size, g);
    }
}

void HexEditCanvas::CacheCommonData(QPainter &)
{
    const HexFontMeasurements &m = MeasureHexFont(mFont);
    mXHeight = m.xHeight;
    mMWidth = m.mWidth;
    mTextBaseOffset = m.textBaseOffset;
    mBackColor = QColor(255, 255, 255);
    mTextColor = QColor(0, 0, 0);
    mDividerColor = QColor(160, 160, 160);
    mStripeColor = QColor(237, 243, 254);
}

void HexEditCanvas::DetermineBadCharacters(const QString &, qint64, QPainter &)
{
    // The name and size parameters are unused; the table comes from measuring mFont.
    mBadChars = MeasureHexFont(mFont).badBytes;
}

void HexEditCanvas::CalculateDisplayedText(QPainter &)
{
    // Bytes per line follows the current width on every paint; SanityChecks then snaps the first
    // displayed offset to a row start before any bytes are fetched.
    mBytesPerLine = BytesPerLineForWidth(layoutGeometry(), width());
    SanityChecks();
    const qint64 bpl = mBytesPerLine;
    // rows includes a partly visible bottom row, whole only complete rows; the host may return
    // fewer bytes than asked near the end.
    const qint64 rows = LinesDisplayed(false);
    const qint64 whole = LinesDisplayed(true);
    const QByteArray data = host().GetData(rows * bpl, mFirstDisplayedOffset);

    const qint64 all = total();
    // Lines needed is total divided by bpl, rounded up: 100 bytes at 16 per line need 7, so with 5
    // whole rows the scroll maximum is 2 and a page is 4 lines, keeping one line of overlap.
    const qint64 needed = bpl > 0 ? (all + bpl - 1) / bpl : 0;
    host().SetScrollMaximum(std::max<qint64>(0, needed - whole));
    // A page is at least one line, however low the view.
    host().SetScrollPageIncrement(std::max<qint64>(1, whole - 1));
    host().SetScrollPosition(GetTopLine());

    QString offsets, hex, text;
    const qint64 digits = GetOffsetCharLength();
    // At least 1 so the group loop always advances, even while mBytesPerGroup holds its zero
    // default.
    const qint64 group = std::max<qint64>(1, mBytesPerGroup);
    for (qint64 i = 0; i < rows && bpl > 0; ++i) {
        const QByteArray row = data.mid(i * bpl, bpl);
        // An empty row means the fetched data has run out.
        if (row.isEmpty())
            break;
        // Rows are separated by carriage returns, which drawMultiLineString splits on.
        if (i > 0) {
            offsets += QLatin1Char('\r');
            hex += QLatin1Char('\r');
            if (mShowText)
                text += QLatin1Char('\r');
        }
        offsets += OffsetTextForPosition(mFirstDisplayedOffset + i * bpl, digits);
        // Each group becomes its hex digits and one space, so with one-byte groups each byte takes
        // three columns, the width PaintInsertion assumes.
        for (qint64 p = 0; p < bpl; p += group) {
            hex += QLatin1String(DataToHex(row.mid(p, group)));
            hex += QLatin1Char(' ');
        }
        if (mShowText) {
            for (const char c : row) {
                const auto b = static_cast<unsigned char>(c);
                // Bytes the font cannot draw show as "."; the others map through Mac Roman to
                // Unicode.
                text += mBadChars[b] ? QChar('.') : QChar(macroman::toUnicode(b));
            }
        }
    }
    mOffsetsAsDisplayed = offsets;
    mDataAsDisplayed = hex;
    mTextAsDisplayed = mShowText ? text : QString();
}

void HexEditCanvas::drawMultiLineString(QPainter &g, const QString &text, qint64 x, qint64 y)
{
    if (text.isEmpty())
        return;
    // y is the baseline of the first line; each following line lies one line height lower.
    qint64 baseline = y;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\r'))) {
        g.drawText(QPointF(static_cast<double>(x), static_cast<double>(baseline)), line.toString());
        baseline += mXHeight;
    }
}

// ---- state and geometry ---------------------------------------------------

qint64 HexEditCanvas::GetOffsetCharLength()
{
    // A width set through SetNumberOfCharactersForOffset (zero or more) wins; a negative value
    // derives it from the data length.
    if (mCharactersForOffset >= 0)
        return mCharactersForOffset;
    return HexEditCanvasStatics::OffsetCharLength(total());
}

QString HexEditCanvas::OffsetTextForPosition(qint64 offset, qint64 digits)
{
    return HexEditCanvasStatics::OffsetTextForPosition(offset, digits);
}

qint64 HexEditCanvas::OffsetLeftSide()
{
    return HexEditCanvasStatics::OffsetLeftSide();
}

qint64 HexEditCanvas::LeftHandWidth()
{
    return HexEditCanvasStatics::LeftHandWidth(layoutGeometry());
}

qint64 HexEditCanvas::HexLeftSide()
{
    return LeftHandWidth();
}

qint64 HexEditCanvas::TextLeftSide()
{
    return HexEditCanvasStatics::TextLeftSide(layoutGeometry());
}

qint64 HexEditCanvas::TextAreaWidth()
{
    return HexEditCanvasStatics::TextAreaWidth(layoutGeometry());
}

qint64 HexEditCanvas::HexAreaWidth()
{
    return HexEditCanvasStatics::HexAreaWidth(layoutGeometry());
}

qint64 HexEditCanvas::LinesDisplayed(bool wholeRowsOnly)
{
    return HexEditCanvasStatics::LinesDisplayed(layoutGeometry(), wholeRowsOnly);
}

qint64 HexEditCanvas::GetTopLine()
{
    return HexEditCanvasStatics::GetTopLine(layoutGeometry());
}

qint64 HexEditCanvas::LinesRequired()
{
    return HexEditCanvasStatics::LinesRequired(layoutGeometry());
}

qint64 HexEditCanvas::FullHeight()
{
    return LinesRequired() * mXHeight;
}

qint64 HexEditCanvas::AddPixelsForFullHeight(qint64 bytesPerLine)
{
    // Swaps in the trial bytes per line because LinesRequired reads it through layoutGeometry,
    // then restores it. Ten 14-pixel lines in a 100-pixel view give 42; a taller view gives a
    // negative number; no lines give 0.
    const qint64 old = mBytesPerLine;
    mBytesPerLine = bytesPerLine;
    const qint64 full = FullHeight();
    mBytesPerLine = old;
    return full > 0 ? full - height() + 2 : 0;
}

qint64 HexEditCanvas::AddPixelsForByteColumns(qint64 byteCount)
{
    return HexEditCanvasStatics::AddPixelsForByteColumns(layoutGeometry(), byteCount);
}

qint64 HexEditCanvas::SelectionStart()
{
    return mSelStart;
}

qint64 HexEditCanvas::SelectionLength()
{
    return mSelLength;
}

bool HexEditCanvas::HasSelection()
{
    return mSelLength > 0;
}

bool HexEditCanvas::TextIsFocus()
{
    // With the text pane hidden the hex pane has the focus, whatever mTextIsFocus holds.
    return mShowText && mTextIsFocus;
}

bool HexEditCanvas::HexIsFocus()
{
    return !TextIsFocus();
}

void HexEditCanvas::SetDrawStripes(bool on)
{
    mDrawStripes = on;
}

void HexEditCanvas::SetNumberOfCharactersForOffset(qint64 digits)
{
    mCharactersForOffset = digits;
}

void HexEditCanvas::SetOverwriteMode(bool on)
{
    mOverwriteMode = on;
}

bool HexEditCanvas::IsOverwriteMode()
{
    return mOverwriteMode;
}

void HexEditCanvas::SetVisibilityOfText(bool on)
{
    mShowText = on;
}

bool HexEditCanvas::VisibilityOfText()
{
    return mShowText;
}

void HexEditCanvas::SetWriteable(bool on)
{
    mWriteable = on;
}

void HexEditCanvas::SanityChecks()
{
    // Clamps the selection into 0..total and reports it only if something changed (start -1
    // becomes 0); then snaps the first displayed offset down to a row start, so 37 at 16 per line
    // becomes 32.
    const qint64 oldStart = mSelStart, oldLength = mSelLength;
    const qint64 all = total();
    if (mSelStart < 0)
        mSelStart = 0;
    if (mSelStart > all)
        mSelStart = all;
    if (mSelStart + mSelLength > all)
        mSelLength = all - mSelStart;
    if (mSelStart != oldStart || mSelLength != oldLength)
        host().SelectionChanged();
    if (mBytesPerLine > 0)
        mFirstDisplayedOffset = (mFirstDisplayedOffset / mBytesPerLine) * mBytesPerLine;
}

void HexEditCanvas::Reset()
{
    // Start -1 always differs from its clamped value 0, so SanityChecks raises SelectionChanged
    // and leaves the caret at offset 0.
    mSelStart = -1;
    mSelLength = 0;
    mOnLowNibble = false;
    SanityChecks();
}

// ---- painting and caret -----------------------------------------------------

void HexEditCanvas::paintEvent(QPaintEvent *)
{
    QPainter g(this);
    doPaint(&g);
}

void HexEditCanvas::doPaint(QPainter *g)
{
    // With no painter only a repaint is scheduled; the real drawing comes through paintEvent.
    if (!g) {
        update();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The picture is sized in device pixels, at least 1x1, and carries the device pixel ratio so
    // drawing uses logical coordinates.
    QPixmap picture(QSize(std::max(1, qRound(width() * dpr)), std::max(1, qRound(height() * dpr))));
    picture.setDevicePixelRatio(dpr);
    {
        QPainter p(&picture);
        // Shapes sit on fractional column positions; antialiasing would
        // smear their edges over the neighbouring pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        // Font set-up comes first because the text layout uses its measurements; fills come before
        // the strings so text draws over them.
        SetDisplayCharacteristics(p);
        CalculateDisplayedText(p);
        PaintBackground(p);
        PaintSelection(p);

        p.setPen(mTextColor);
        // Baseline of the first row: one line height down, less the font's distance below the
        // baseline.
        const qint64 baseline = mXHeight - mTextBaseOffset;
        const int h = height();
        // A zero offset width hides the offset column and its divider, which sits 5 pixels left of
        // the hex pane.
        if (mCharactersForOffset != 0) {
            drawMultiLineString(p, mOffsetsAsDisplayed, OffsetLeftSide(), baseline);
            p.setPen(mDividerColor);
            const int x = static_cast<int>(LeftHandWidth() - 5);
            p.drawLine(x, 0, x, h);
            p.setPen(mTextColor);
        }
        drawMultiLineString(p, mDataAsDisplayed, LeftHandWidth(), baseline);
        if (mShowText) {
            const qint64 x = TextLeftSide();
            drawMultiLineString(p, mTextAsDisplayed, x, baseline);
            p.setPen(mDividerColor);
            // The text divider lies half a column left of the text pane, truncated to a whole
            // pixel.
            const int divider = static_cast<int>(truncate(static_cast<double>(x) - mMWidth / 2));
            p.drawLine(divider, 0, divider, h);
            p.setPen(mTextColor);
        }
        // Caret and focus ring come last so they lie over everything else.
        PaintInsertion(&p, mEraseInsertion);
        if (hasFocus())
            PaintFocusRing(p);
    }
    g->drawPixmap(0, 0, picture);
}

void HexEditCanvas::PaintFocusRing(QPainter &g)
{
    // Two pixels inside the edge, in the margins around the text, in the
    // colour of the system's selection highlight.
    const QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
    const int w = width(), h = height(), t = kFocusRingWidth;
    g.fillRect(0, 0, w, t, ring);
    g.fillRect(0, h - t, w, t, ring);
    g.fillRect(0, 0, t, h, ring);
    g.fillRect(w - t, 0, t, h, ring);
}

void HexEditCanvas::PaintBackground(QPainter &g)
{
    g.fillRect(0, 0, width(), height(), mBackColor);
    // Stripes go on rows 0, 2, 4 and so on, including a partly visible bottom row.
    const qint64 n = LinesDisplayed(false);
    if (!mDrawStripes)
        return;
    for (qint64 r = 0; r <= n - 1; r += 2)
        g.fillRect(QRect(0, static_cast<int>(r * mXHeight), width(), static_cast<int>(mXHeight)),
                   mStripeColor);
}

bool HexEditCanvas::ByteIsVisible(qint64 offset)
{
    // Only whole rows count, so a byte on a half-hidden bottom row is not visible.
    return mFirstDisplayedOffset <= offset &&
           offset < mFirstDisplayedOffset + LinesDisplayed(true) * mBytesPerLine;
}

void HexEditCanvas::PaintInsertion(QPainter *g, bool erase)
{
    // With no painter the erase flag is stored for the next paint; BlinkInsertion passes the
    // current caret state, so each blink toggles it.
    if (!g) {
        mEraseInsertion = erase;
        update();
        return;
    }
    // Erasing is only skipping the draw, since the whole picture is repainted.
    if (erase) {
        mInsertionOn = false;
        return;
    }
    if (mSelLength != 0 || !ByteIsVisible(mSelStart))
        return;
    qint64 p = mSelStart;
    // After the first digit of a byte the caret stands after that pending byte with mOnLowNibble
    // set; it is drawn over that byte's low nibble instead.
    if (HexIsFocus() && mOnLowNibble && p > 0)
        --p;
    // The pending byte of hex entry may lie just above the view.
    if (p < mFirstDisplayedOffset)
        return;
    const qint64 rel = p - mFirstDisplayedOffset;
    const qint64 row = rel / mBytesPerLine;
    const qint64 column = rel % mBytesPerLine;
    // Every character of the monospaced font is one column wide, so a
    // prefix of n characters is n column widths.
    qint64 x = 0;
    if (HexIsFocus()) {
        const qint64 k = std::max<qint64>(1, mBytesPerGroup);
        // Each full group takes 2k digits plus a space, then two digits per byte in the last
        // group: k=2, column 5 gives 5×2+2×1=12 characters, 13 on the low nibble.
        qint64 chars = (2 * k + 1) * (column / k) + 2 * (column % k);
        if (mOnLowNibble)
            ++chars;
        x = LeftHandWidth() + truncate(static_cast<double>(chars) * mMWidth);
    } else {
        x = TextLeftSide() + truncate(static_cast<double>(column) * mMWidth);
    }
    g->setPen(QColor(0, 0, 0));
    mInsertionOn = true;
    const qint64 top = row * mXHeight;
    // Overwrite mode in a writeable view underlines the cell along its bottom; otherwise a bar
    // stands one pixel left of the character.
    if (mOverwriteMode && mWriteable) {
        const double y = static_cast<double>(top + mXHeight - 1);
        g->drawLine(QLineF(static_cast<double>(x), y, static_cast<double>(x) + mMWidth - 1, y));
    } else {
        g->drawLine(QPoint(static_cast<int>(x - 1), static_cast<int>(top + 1)),
                    QPoint(static_cast<int>(x - 1), static_cast<int>(top + mXHeight - 1)));
    }
}

void HexEditCanvas::BlinkInsertion()
{
    PaintInsertion(nullptr, mInsertionOn);
}

// ---- selection outline and hit testing --------------------------------------

QPolygonF HexEditCanvas::RectsToFigureShape(const SelectionRects &rects)
{
    return HexEditCanvasStatics::RectsToFigureShape(rects);
}

void HexEditCanvas::PaintSelection(QPainter &g)
{
    // A zero-length selection is the caret; the flag is cleared here and set again only if
    // PaintInsertion draws.
    if (mSelLength == 0) {
        mInsertionOn = false;
        return;
    }
    const auto panes = SelectionRectangles(layoutGeometry(), mSelStart, mSelLength);
    if (!panes)
        return;
    // The focused pane is filled light green; the other pane is outlined with a 2-pixel pen in the
    // highlight colour, its value divided by 1.2.
    auto draw = [&](const SelectionRects &rects, bool focused) {
        const QPolygonF figure = RectsToFigureShape(rects);
        if (figure.isEmpty())
            return;
        QPainterPath path(figure.first());
        for (qsizetype i = 1; i < figure.size(); ++i)
            path.lineTo(figure.at(i));
        if (focused) {
            g.fillPath(path, QColor(192, 255, 128));
            return;
        }
        float h = 0, s = 0, v = 0;
        palette().color(QPalette::Highlight).toHsv().getHsvF(&h, &s, &v);
        const QColor border = QColor::fromHsvF(h, s, v / 1.2f);
        g.strokePath(path, QPen(border, 2));
    };
    draw(panes->hex, HexIsFocus());
    if (VisibilityOfText())
        draw(panes->text, TextIsFocus());
}

bool HexEditCanvas::PointInText(qint64 x, qint64)
{
    return HexEditCanvasStatics::PointInText(layoutGeometry(), x);
}

qint64 HexEditCanvas::PointToByteOffset(qint64 x, qint64 y)
{
    return HexEditCanvasStatics::PointToByteOffset(layoutGeometry(), x, y);
}

// ---- selection, scrolling and mouse -----------------------------------------

void HexEditCanvas::SetSelection(qint64 start, qint64 length)
{
    // A negative length counts back from start: (10, -4) becomes start 6, length 4. Unlike
    // SanityChecks, this always raises SelectionChanged.
    if (length < 0) {
        mSelLength = -length;
        mSelStart = start - mSelLength;
    } else {
        mSelStart = start;
        mSelLength = length;
    }
    const qint64 all = total();
    if (mSelStart < 0)
        mSelStart = 0;
    else if (mSelStart > all)
        mSelStart = all;
    if (mSelStart + mSelLength > all)
        mSelLength = all - mSelStart;
    host().SelectionChanged();
    doPaint(nullptr);
}

void HexEditCanvas::RevealByte(qint64 offset)
{
    if (mBytesPerLine <= 0)
        return;
    if (offset < mFirstDisplayedOffset) {
        SetTopLine(offset / mBytesPerLine);
        doPaint(nullptr);
        return;
    }
    // A view lower than one row still shows the byte on its top row.
    const qint64 n = std::max<qint64>(1, LinesDisplayed(true));
    // A byte below the last whole row is scrolled onto it: 5 rows, 16 per line, offset 200 give
    // top line (200-64)/16 = 8, whose last row starts at 192.
    if (offset > mFirstDisplayedOffset + (n - 1) * mBytesPerLine) {
        SetTopLine((offset - (n - 1) * mBytesPerLine) / mBytesPerLine);
        doPaint(nullptr);
    }
}

void HexEditCanvas::SetTopLine(qint64 line)
{
    if (mBytesPerLine <= 0) {
        mFirstDisplayedOffset = 0;
        host().ViewChanged();
        return;
    }
    const qint64 n = LinesDisplayed(true);
    // The top line is kept between 0 and ceil(total/bpl) minus the whole rows, so 100 bytes at 16
    // per line in 5 rows allow at most 2; data shorter than the view gives 0.
    const qint64 maxTop = (total() + mBytesPerLine - 1) / mBytesPerLine - n;
    qint64 top = std::min(maxTop, line);
    if (top < 0)
        top = 0;
    mFirstDisplayedOffset = top * mBytesPerLine;
    host().ViewChanged();
}

void HexEditCanvas::UpdateByteRange(qint64, qint64, bool)
{
    // The range is ignored: the host is told and the whole canvas repainted.
    host().SelectionChanged();
    doPaint(nullptr);
}

void HexEditCanvas::SetFocusOnText(bool on)
{
    // The caret is marked erased, so paints show none until the next blink turns it on in the
    // newly focused pane.
    PaintInsertion(nullptr, true);
    mTextIsFocus = on;
    doPaint(nullptr);
}
