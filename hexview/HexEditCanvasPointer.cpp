// The hex view's canvas: the mouse (clicks, drags and drags held past the
// view's edge), the focus and the wheel.
#include "hexview/HexEditCanvas.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

using namespace HexEditCanvasStatics;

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
