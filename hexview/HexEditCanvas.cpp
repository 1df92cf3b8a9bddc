#include "hexview/HexEditCanvas.h"

#include "forks/HexDigits.h"
#include "framework/MacRoman.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBeep.h"
#include "hexview/HexFontMeasurements.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace HexEditCanvasStatics;

namespace {

constexpr qint64 kWholeRange = 2147483647; // "to the end" for UpdateByteRange
constexpr char kMacRoman[] = "macintosh";
constexpr int kFocusRingWidth = 2;

qint64 truncate(double v)
{
    return std::isfinite(v) ? static_cast<qint64>(std::trunc(v)) : 0;
}

// Mac Roman bytes of typed or pasted text; a character without a Mac Roman
// byte becomes "?" so that the rest of the text still arrives.
QByteArray toMacRoman(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        unsigned char byte = '?';
        macroman::fromUnicode(ch.unicode(), byte);
        out.append(static_cast<char>(byte));
    }
    return out;
}

// Answers every event of a canvas without a host.
HexEditCanvasHost &nullHost()
{
    static HexEditCanvasHost host;
    return host;
}

} // namespace

HexEditCanvas::HexEditCanvas(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    mBytesPerGroup = 1;
    mShowText = true;
    mInputEncoding = QLatin1String(kMacRoman);
    mOutputEncoding = QLatin1String(kMacRoman);
    mCharactersForOffset = -1;
    mSelStart = 0;
    mSelLength = 0;
    mWriteable = false;
    {
        QPixmap picture(32, 32);
        QPainter g(&picture);
        SetDisplayCharacteristics(g);
    }
    host().Open();
    Reset();
}

void HexEditCanvas::SetDisplayCharacteristics(QPainter &g)
{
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
    mBadChars = MeasureHexFont(mFont).badBytes;
}

void HexEditCanvas::CalculateDisplayedText(QPainter &)
{
    mBytesPerLine = BytesPerLineForWidth(layoutGeometry(), width());
    SanityChecks();
    const qint64 bpl = mBytesPerLine;
    const qint64 rows = LinesDisplayed(false);
    const qint64 whole = LinesDisplayed(true);
    const QByteArray data = host().GetData(rows * bpl, mFirstDisplayedOffset);

    const qint64 all = total();
    const qint64 needed = bpl > 0 ? (all + bpl - 1) / bpl : 0;
    host().SetScrollMaximum(std::max<qint64>(0, needed - whole));
    // A page is at least one line, however low the view.
    host().SetScrollPageIncrement(std::max<qint64>(1, whole - 1));
    host().SetScrollPosition(GetTopLine());

    QString offsets, hex, text;
    const qint64 digits = GetOffsetCharLength();
    const qint64 group = std::max<qint64>(1, mBytesPerGroup);
    for (qint64 i = 0; i < rows && bpl > 0; ++i) {
        const QByteArray row = data.mid(i * bpl, bpl);
        if (row.isEmpty())
            break;
        if (i > 0) {
            offsets += QLatin1Char('\r');
            hex += QLatin1Char('\r');
            if (mShowText)
                text += QLatin1Char('\r');
        }
        offsets += OffsetTextForPosition(mFirstDisplayedOffset + i * bpl, digits);
        for (qint64 p = 0; p < bpl; p += group) {
            hex += QLatin1String(DataToHex(row.mid(p, group)));
            hex += QLatin1Char(' ');
        }
        if (mShowText) {
            for (const char c : row) {
                const auto b = static_cast<unsigned char>(c);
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
    qint64 baseline = y;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\r'))) {
        g.drawText(QPointF(static_cast<double>(x), static_cast<double>(baseline)), line.toString());
        baseline += mXHeight;
    }
}

// ---- state and geometry ---------------------------------------------------

qint64 HexEditCanvas::GetOffsetCharLength()
{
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
    if (!g) {
        update();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QPixmap picture(QSize(std::max(1, qRound(width() * dpr)), std::max(1, qRound(height() * dpr))));
    picture.setDevicePixelRatio(dpr);
    {
        QPainter p(&picture);
        // Shapes sit on fractional column positions; antialiasing would
        // smear their edges over the neighbouring pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        SetDisplayCharacteristics(p);
        CalculateDisplayedText(p);
        PaintBackground(p);
        PaintSelection(p);

        p.setPen(mTextColor);
        const qint64 baseline = mXHeight - mTextBaseOffset;
        const int h = height();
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
            const int divider = static_cast<int>(truncate(static_cast<double>(x) - mMWidth / 2));
            p.drawLine(divider, 0, divider, h);
            p.setPen(mTextColor);
        }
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
    const qint64 n = LinesDisplayed(false);
    if (!mDrawStripes)
        return;
    for (qint64 r = 0; r <= n - 1; r += 2)
        g.fillRect(QRect(0, static_cast<int>(r * mXHeight), width(), static_cast<int>(mXHeight)),
                   mStripeColor);
}

bool HexEditCanvas::ByteIsVisible(qint64 offset)
{
    return mFirstDisplayedOffset <= offset &&
           offset < mFirstDisplayedOffset + LinesDisplayed(true) * mBytesPerLine;
}

void HexEditCanvas::PaintInsertion(QPainter *g, bool erase)
{
    if (!g) {
        mEraseInsertion = erase;
        update();
        return;
    }
    if (erase) {
        mInsertionOn = false;
        return;
    }
    if (mSelLength != 0 || !ByteIsVisible(mSelStart))
        return;
    qint64 p = mSelStart;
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
    if (mSelLength == 0) {
        mInsertionOn = false;
        return;
    }
    const auto panes = SelectionRectangles(layoutGeometry(), mSelStart, mSelLength);
    if (!panes)
        return;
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
    const qint64 maxTop = (total() + mBytesPerLine - 1) / mBytesPerLine - n;
    qint64 top = std::min(maxTop, line);
    if (top < 0)
        top = 0;
    mFirstDisplayedOffset = top * mBytesPerLine;
    host().ViewChanged();
}

void HexEditCanvas::UpdateByteRange(qint64, qint64, bool)
{
    host().SelectionChanged();
    doPaint(nullptr);
}

void HexEditCanvas::SetFocusOnText(bool on)
{
    PaintInsertion(nullptr, true);
    mTextIsFocus = on;
    doPaint(nullptr);
}

bool HexEditCanvas::Event_MouseDown(qint64 x, qint64 y, Qt::KeyboardModifiers mods)
{
    if (host().MouseDown(x, y)) {
        mIgnoreDrag = true;
        return true;
    }
    mIgnoreDrag = false;
    PaintInsertion(nullptr, true);
    mTextIsFocus = PointInText(x, y);
    if (mods & Qt::ShiftModifier) {
        const qint64 offset = PointToByteOffset(x, y);
        mClickStartOffset = mSelStart < offset ? mSelStart : mSelStart + mSelLength;
        mLastMouseX = x - 1;
        return true;
    }
    const qint64 prevStart = mSelLength > 0 ? mSelStart : 0;
    const qint64 prevLength = mSelLength > 0 ? mSelLength : 0;
    const qint64 offset = PointToByteOffset(x, y);
    mClickStartOffset = offset;
    mSelStart = offset;
    mSelLength = 0;
    UpdateByteRange(prevStart, prevLength, prevLength > 0);
    mLastMouseX = x;
    mLastMouseY = y;
    return true;
}

void HexEditCanvas::Event_MouseDrag(qint64 x, qint64 y)
{
    if (mIgnoreDrag || (x == mLastMouseX && y == mLastMouseY))
        return;
    mLastMouseX = x;
    mLastMouseY = y;
    dragTo(x, y);
    // Held above or below the view, the drag goes on scrolling a line a
    // tick while the pointer rests there.
    if (mDragHeld && (y < 0 || y > height())) {
        if (!mDragScroll.isActive())
            mDragScroll.start();
    } else {
        mDragScroll.stop();
    }
}

void HexEditCanvas::dragTo(qint64 x, qint64 y)
{
    qint64 px = x, py = y;
    if (y < 0) {
        SetTopLine(GetTopLine() - 1);
        host().SetScrollPosition(GetTopLine());
        px = HexLeftSide();
        py = 1;
    } else if (y > height()) {
        SetTopLine(GetTopLine() + 1);
        host().SetScrollPosition(GetTopLine());
        px = width();
        py = mXHeight > 0 ? mXHeight * (height() / mXHeight) - 2 : 0;
    }
    const qint64 offset = PointToByteOffset(px, py);
    if (offset < mClickStartOffset) {
        mSelStart = offset;
        mSelLength = mClickStartOffset - offset;
        mSelDirection = -1;
    } else {
        mSelStart = mClickStartOffset;
        mSelLength = offset - mClickStartOffset;
        mSelDirection = 1;
    }
    host().SelectionChanged();
    doPaint(nullptr);
}

void HexEditCanvas::Event_MouseEnter()
{
    setCursor(mWriteable ? Qt::IBeamCursor : Qt::ArrowCursor);
    host().MouseEnter();
}

void HexEditCanvas::Event_LostFocus()
{
    PaintInsertion(nullptr, true);
}

void HexEditCanvas::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    mDragHeld = true;
    Event_MouseDown(p.x(), p.y(), e->modifiers());
    // Qt reports no drag while the pointer rests, so the press itself is the
    // first drag report: a Shift-click extends the selection to the clicked
    // byte at once. After a plain press, the report at the press point is
    // no move and changes nothing.
    Event_MouseDrag(p.x(), p.y());
}

void HexEditCanvas::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    if (e->buttons() & Qt::LeftButton)
        Event_MouseDrag(p.x(), p.y());
    else
        host().MouseMove(p.x(), p.y());
}

void HexEditCanvas::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        mDragHeld = false;
        mDragScroll.stop();
    }
    QWidget::mouseReleaseEvent(e);
}

void HexEditCanvas::enterEvent(QEnterEvent *)
{
    Event_MouseEnter();
}

void HexEditCanvas::leaveEvent(QEvent *)
{
    host().MouseExit();
}

void HexEditCanvas::focusInEvent(QFocusEvent *e)
{
    doPaint(nullptr); // the focus ring
    QWidget::focusInEvent(e);
}

void HexEditCanvas::focusOutEvent(QFocusEvent *e)
{
    Event_LostFocus();
    doPaint(nullptr);
    QWidget::focusOutEvent(e);
}

void HexEditCanvas::wheelEvent(QWheelEvent *e)
{
    // Whole display lines: a notch scrolls the desktop's number of lines, as
    // in other views, and a touchpad's pixels add up to lines. What a
    // fine-grained event leaves over is kept for the next one.
    qint64 lines = 0;
    const QPoint pixels = e->pixelDelta();
    if (!pixels.isNull() && mXHeight > 0) {
        mWheelPixels += pixels.y();
        lines = -(mWheelPixels / mXHeight);
        mWheelPixels %= mXHeight;
    } else {
        mWheelRemainder +=
            static_cast<qint64>(e->angleDelta().y()) * QApplication::wheelScrollLines();
        lines = -(mWheelRemainder / 120);
        mWheelRemainder %= 120;
    }
    const QPoint p = e->position().toPoint();
    host().MouseWheel(p.x(), p.y(), 0, lines);
    e->accept();
}

// ---- keys -----------------------------------------------------------------

bool HexEditCanvas::event(QEvent *e)
{
    // The canvas takes Tab itself (its host moves between the panes); only
    // a Tab that nobody consumes moves the focus on.
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            if (key->isAccepted())
                return true;
        }
    }
    return QWidget::event(e);
}

void HexEditCanvas::keyPressEvent(QKeyEvent *e)
{
    const std::optional<QString> key = KeyTextForEvent(e->key(), e->text());
    if (!key) {
        e->ignore();
        return;
    }
    if (Event_KeyDown(*key, e->modifiers()))
        e->accept();
    else
        e->ignore();
}

bool HexEditCanvas::Event_KeyDown(const QString &key, Qt::KeyboardModifiers mods)
{
    if (host().KeyDown(key))
        return true;
    if (mods & Qt::ControlModifier)
        return false;
    if (key.isEmpty())
        return false;
    const int c = key.at(0).unicode();
    if (c == kKeyTab)
        return false;
    if (c == kKeyHome || c == kKeyEnd || (c >= kKeyLeft && c <= kKeyDown)) {
        HandleKeyMovement(c, mods & Qt::ShiftModifier);
        return true;
    }
    const std::optional<QByteArray> bytes = macroman::encode(key);
    // Text that Mac Roman cannot hold is refused like any other bad key, but
    // a read-only canvas still reports the attempt to its host.
    const bool applied =
        (bytes || !mWriteable) && HandleTyping(bytes.value_or(QByteArray()), false);
    if (!applied)
        hexview::Beep();
    return true;
}

void HexEditCanvas::HandleKeyMovement(qint64 code, bool extend)
{
    if (mInsertionOn)
        PaintInsertion(nullptr, true);
    const SelectionState before{mSelStart, mSelLength, mSelDirection, mOnLowNibble};
    const qint64 all = total();
    if (!extend) {
        const qint64 prevStart = mSelLength > 0 ? mSelStart : 0;
        const qint64 prevLength = mSelLength > 0 ? mSelLength : 0;
        const SelectionState after = MoveCaret(before, static_cast<int>(code), all, mBytesPerLine);
        mSelStart = after.start;
        mSelLength = after.length;
        mOnLowNibble = after.onLowNibble;
        UpdateByteRange(prevStart, prevLength, prevLength > 0);
        RevealByte(mSelStart);
        PaintInsertion(nullptr, false);
        return;
    }
    const SelectionState after =
        ExtendSelection(before, static_cast<int>(code), all, mBytesPerLine);
    mSelStart = after.start;
    mSelLength = after.length;
    mSelDirection = after.direction;
    mOnLowNibble = after.onLowNibble;
    RevealByte(mSelDirection < 0 ? mSelStart : mSelStart + mSelLength);
    UpdateByteRange(std::min(after.start, before.start), std::max(after.length, before.length),
                    true);
}

bool HexEditCanvas::HandleTyping(const QByteArray &text, bool forceText)
{
    if (!mWriteable)
        return host().ReadOnlyModificationAttempt();
    const qint64 n = text.size();
    const int c = n > 0 ? static_cast<unsigned char>(text.at(0)) : -1;
    const bool selection = mSelLength > 0;
    auto zeros = [](qint64 count) { return QByteArray(static_cast<qsizetype>(count), '\0'); };

    // Deletion keys.
    if (n == 1 && !forceText && (c == kKeyBackspace || c == kKeyDelete || c == kKeyHelp)) {
        if (selection) {
            if (c == kKeyHelp)
                return false;
            if (mOverwriteMode) {
                host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
            } else {
                host().DeleteData(mSelLength, mSelStart);
                mSelLength = 0;
            }
        } else if (c == kKeyBackspace) {
            if (mSelStart <= 0)
                return false;
            if (mOverwriteMode)
                host().ReplaceData(zeros(1), mSelStart - 1, 1);
            else
                host().DeleteData(1, mSelStart - 1);
            --mSelStart;
        } else if (c == kKeyDelete) {
            if (total() <= mSelStart)
                return false;
            if (mOverwriteMode) {
                host().ReplaceData(zeros(1), mSelStart, 1);
                ++mSelStart;
            } else {
                host().DeleteData(1, mSelStart);
            }
        } else { // Help: insert one zero byte before the caret
            if (mOverwriteMode)
                return false;
            host().InsertData(zeros(1), mSelStart);
        }
        RevealByte(mSelStart);
        UpdateByteRange(mSelStart, kWholeRange, true);
        mOnLowNibble = false;
        return true;
    }

    // Text entry: the bytes go in as they are.
    if (forceText || TextIsFocus()) {
        if (!mOverwriteMode) {
            if (selection)
                host().ReplaceData(text, mSelStart, mSelLength);
            else
                host().InsertData(text, mSelStart);
        } else {
            if (selection)
                host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
            host().ReplaceData(text, mSelStart, n);
        }
        mOnLowNibble = false;
        mSelLength = 0;
        RevealByte(mSelStart);
        UpdateByteRange(mSelStart, kWholeRange, true);
        mSelStart += n;
        RevealByte(mSelStart);
        mLastInsertion = mSelStart;
        return true;
    }

    // Hex entry.
    if (n == 0)
        return false;
    QByteArray bytes;
    bool singleDigit = false;
    if (n == 1) {
        if (!hexdigit::isDigit(c))
            return false;
        if (mLastInsertion != mSelStart)
            mOnLowNibble = false;
        const int v = hexdigit::value(c);
        bytes = QByteArray(1, static_cast<char>(mOnLowNibble ? v : v * 16));
        singleDigit = true;
    } else {
        bytes = ConvertTextToBinary(text);
        if (bytes.isEmpty())
            return false;
        mOnLowNibble = false;
    }
    if (selection) {
        if (mOverwriteMode) {
            host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
            host().ReplaceData(bytes, mSelStart, bytes.size());
        } else {
            host().ReplaceData(bytes, mSelStart, mSelLength);
        }
    } else if (mOnLowNibble && bytes.size() == 1) {
        // The second digit completes the byte before the caret.
        const QByteArray prev = host().GetData(1, mSelStart - 1);
        const int high = prev.isEmpty() ? 0 : static_cast<unsigned char>(prev.at(0));
        const int value = (high + static_cast<unsigned char>(bytes.at(0))) & 0xFF;
        host().ReplaceData(QByteArray(1, static_cast<char>(value)), mSelStart - 1, 1);
        bytes.clear();
        singleDigit = false;
    } else if (mOverwriteMode) {
        host().ReplaceData(bytes, mSelStart, bytes.size());
    } else {
        host().InsertData(bytes, mSelStart);
    }
    mOnLowNibble = singleDigit && bytes.size() == 1;
    mSelLength = 0;
    RevealByte(mSelStart);
    const qint64 caretBefore = mSelStart;
    mSelStart += bytes.size();
    RevealByte(mSelStart);
    UpdateByteRange(caretBefore, kWholeRange, true);
    mLastInsertion = mSelStart;
    return true;
}

// ---- clipboard and Edit menu ------------------------------------------------

void HexEditCanvas::Event_EnableMenuItems()
{
    MenuDispatcher &d = MenuDispatcher::instance();
    d.enable(QStringLiteral("EditCopy"), true);
    if (mSelLength == 0) {
        d.enable(QStringLiteral("EditClear"), false);
        d.enable(QStringLiteral("EditCut"), false);
    }
    if (!mWriteable) {
        d.enable(QStringLiteral("EditPaste"), false);
        d.enable(QStringLiteral("EditClear"), false);
        d.enable(QStringLiteral("EditCut"), false);
    }
    if (mWriteable && mSelLength > 0) {
        d.enable(QStringLiteral("EditCut"), true);
        d.enable(QStringLiteral("EditClear"), true);
    }
    // Paste acts on a writeable view only (an empty clipboard beeps).
    if (mWriteable)
        d.enable(QStringLiteral("EditPaste"), true);
    d.enable(QStringLiteral("EditSelectAll"), true);
}

bool HexEditCanvas::_EditCopy_Action()
{
    doCopy();
    return true;
}

bool HexEditCanvas::_EditClear_Action()
{
    doClear();
    return true;
}

bool HexEditCanvas::_EditCut_Action()
{
    if (mSelLength > 0) {
        doCopy();
        doClear();
    } else {
        hexview::Beep();
    }
    return true;
}

bool HexEditCanvas::_EditPaste_Action()
{
    return doPaste();
}

bool HexEditCanvas::_EditSelectAll_Action()
{
    mSelStart = 0;
    mSelLength = total();
    mSelDirection = 0;
    host().SelectionChanged();
    doPaint(nullptr);
    return true;
}

void HexEditCanvas::doCopy()
{
    const qint64 length = mSelLength > 0 ? mSelLength : total();
    const qint64 offset = mSelLength > 0 ? mSelStart : 0;
    // The text follows the pane that the user sees focused: with the text
    // pane hidden, that is the hex pane.
    PutDataIntoClipboard(host().GetData(length, offset), TextIsFocus());
}

void HexEditCanvas::doClear()
{
    if (mSelLength <= 0) {
        hexview::Beep();
        return;
    }
    HandleTyping(QByteArray(1, static_cast<char>(kKeyDelete)), false);
}

bool HexEditCanvas::doPaste()
{
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    const std::optional<QByteArray> raw = clip ? HexData(*clip) : std::nullopt;
    QByteArray s;
    bool asText = false;
    if (raw) {
        // Private bytes are data, never keys: in the text pane they are
        // entered as text, so a lone 0x08 or 0x7F is inserted, not obeyed.
        s = *raw;
        if (TextIsFocus())
            asText = true;
        else
            s = DataToHex(s);
    } else {
        const QString text = clip ? clip->text() : QString();
        if (text.isEmpty()) {
            hexview::Beep();
            return false;
        }
        s = toMacRoman(text);
        if (TextIsFocus()) {
            asText = true;
        } else {
            asText = std::any_of(s.begin(), s.end(), [](char ch) {
                return !(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' ||
                         hexdigit::isDigit(ch));
            });
        }
        if (asText)
            mTextIsFocus = mShowText;
    }
    if (!s.isEmpty() && !HandleTyping(s, asText))
        hexview::Beep();
    return true;
}
