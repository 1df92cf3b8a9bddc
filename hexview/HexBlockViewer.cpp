/*
 * Shows and edits a byte array shared with the caller, in a HexEditCanvas with a vertical scroll
 * bar beside it. The canvas reports through CanvasHost, which forwards each call to a hexCanvas_
 * method. Those methods read and change the shared array, clamping offsets to its size, and report
 * through whichever of the optional callbacks Selected, Modified, MouseOver, KeyDown, MouseDown
 * and ReadOnlyModificationAttempt are set. The scroll bar and the canvas's top line follow each
 * other, and a timer blinks the insertion point. After Close, painting, scrolling and blinking do
 * nothing.
 */
#include "hexview/HexBlockViewer.h"

#include "hexview/HexBeep.h"
#include "hexview/HexEditCanvas.h"
#include "hexview/HexEditCanvasHost.h"

#include <QCursor>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// Clamps rather than truncates: a value of 2^40 becomes INT_MAX instead of wrapping to 0.
int toInt(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

} // namespace

// Routes the canvas's events to the container's handlers.
class HexBlockViewer::CanvasHost final : public HexEditCanvasHost {
public:
    explicit CanvasHost(HexBlockViewer &viewer) : v(viewer) {}

    void DeleteData(qint64 length, qint64 offset) override
    {
        v.hexCanvas_DeleteData(length, offset);
    }
    QByteArray GetData(qint64 length, qint64 offset) override
    {
        return v.hexCanvas_GetData(length, offset);
    }
    qint64 GetTotalDataLength() override { return v.hexCanvas_GetTotalDataLength(); }
    void InsertData(const QByteArray &bytes, qint64 offset) override
    {
        v.hexCanvas_InsertData(bytes, offset);
    }
    bool KeyDown(const QString &key) override { return v.hexCanvas_KeyDown(key); }
    bool ReadOnlyModificationAttempt() override
    {
        return v.hexCanvas_ReadOnlyModificationAttempt();
    }
    bool MouseDown(qint64 x, qint64 y) override { return v.hexCanvas_MouseDown(x, y); }
    void Open() override { v.hexCanvas_Open(); }
    void ReplaceData(const QByteArray &bytes, qint64 offset, qint64 length) override
    {
        v.hexCanvas_ReplaceData(bytes, offset, length);
    }
    void SelectionChanged() override { v.hexCanvas_SelectionChanged(); }
    void SetScrollMaximum(qint64 lines) override { v.hexCanvas_SetScrollMaximum(lines); }
    void SetScrollPageIncrement(qint64 lines) override
    {
        v.hexCanvas_SetScrollPageIncrement(lines);
    }
    void SetScrollPosition(qint64 line) override { v.hexCanvas_SetScrollPosition(line); }
    void ViewChanged() override { v.hexCanvas_ViewChanged(); }
    void MouseMove(qint64 x, qint64 y) override { v.hexCanvas_MouseMove(x, y); }
    void MouseExit() override { v.hexCanvas_MouseExit(); }
    bool MouseWheel(qint64 x, qint64 y, qint64 dx, qint64 dy) override
    {
        return v.hexCanvas_MouseWheel(x, y, dx, dy);
    }

private:
    HexBlockViewer &v;
};

HexBlockViewer::HexBlockViewer(QWidget *parent)
    : QWidget(parent), mCanvasHost(std::make_unique<CanvasHost>(*this))
{
    // The container and its scroll bar never take focus, so keyboard input stays with the canvas.
    setFocusPolicy(Qt::NoFocus);
    resize(170, 151);

    mVScroll = new QScrollBar(Qt::Vertical, this);
    mVScroll->setRange(0, 100);
    mVScroll->setValue(0);
    mVScroll->setSingleStep(1);
    mVScroll->setPageStep(20);
    mVScroll->setTracking(true);
    mVScroll->setFocusPolicy(Qt::NoFocus);
    connect(mVScroll, &QScrollBar::valueChanged, this, &HexBlockViewer::vScroll_ValueChanged);

    mHexCanvas = new HexEditCanvas(this);
    // The host is set before Event_Open, so the canvas has its host from that call on.
    mHexCanvas->SetHost(mCanvasHost.get());

    mInsertionBlinker = new QTimer(this);
    mInsertionBlinker->setInterval(400);
    connect(mInsertionBlinker, &QTimer::timeout, this, &HexBlockViewer::insertionBlinker_Action);

    mHexCanvas->Event_Open();
    mInsertionBlinker->start();
}

HexBlockViewer::~HexBlockViewer()
{
    // The canvas outlives this object's members; it must not call back.
    mHexCanvas->SetHost(nullptr);
    // Close stops the blink timer and turns later paint, scroll and blink events into no-ops.
    Close();
}

void HexBlockViewer::resizeEvent(QResizeEvent *)
{
    const int w = width(), h = height();
    // Leaves a 1-pixel border around the canvas and 18 pixels on the right for the 16-pixel scroll
    // bar. At width 170 the canvas is 152 wide at x 1, the border's right edge is at x 153, and
    // the bar starts at x 154.
    mHexCanvas->setGeometry(1, 1, std::max(0, w - 18), std::max(0, h - 2));
    mVScroll->setGeometry(w - 16, 0, 16, h);
}

void HexBlockViewer::paintEvent(QPaintEvent *)
{
    if (mClosing)
        return;
    QPainter p(this);
    p.setPen(QColor(160, 160, 160));
    // The frame lies one pixel outside the canvas on each side.
    p.drawRect(0, 0, mHexCanvas->width() + 1, mHexCanvas->height() + 1);
}

void HexBlockViewer::Close()
{
    mClosing = true;
    mInsertionBlinker->stop();
}

// ---- public operations ------------------------------------------------------

void HexBlockViewer::ShowData(std::shared_ptr<QByteArray> block, bool writeable, bool keepState)
{
    // The viewer holds the same array as the caller, so every edit below changes the caller's
    // bytes through this pointer.
    data = std::move(block);
    if (!keepState)
        mHexCanvas->Reset();
    mHexCanvas->SetWriteable(writeable);
    mHexCanvas->update();
}

void HexBlockViewer::SetFocus()
{
    mHexCanvas->setFocus(Qt::OtherFocusReason);
}

void HexBlockViewer::SetSelection(qint64 start, qint64 length)
{
    // Suppresses hexCanvas_SelectionChanged while the canvas moves its selection, so Selected
    // fires once, from the explicit call below.
    mIgnoreEvents = true;
    mHexCanvas->SetSelection(start, length);
    if (Selected)
        Selected(start, length);
    mIgnoreEvents = false;
}

std::pair<qint64, qint64> HexBlockViewer::Selection() const
{
    return {mHexCanvas->SelectionStart(), mHexCanvas->SelectionLength()};
}

QByteArray HexBlockViewer::GetBytes(qint64 offset, qint64 length) const
{
    if (!data)
        return {};
    const qint64 size = data->size();
    // A negative offset shortens the range by the same amount: offset -3 with length 5 reads bytes
    // 0 and 1.
    if (offset < 0) {
        length += offset;
        offset = 0;
    }
    // Ranges outside the data give nothing rather than reading past it.
    if (offset >= size || length <= 0)
        return {};
    // With size 10, offset 8 and length 5, the last 2 bytes are returned.
    length = std::min(length, size - offset);
    return data->mid(offset, length);
}

void HexBlockViewer::FixSelectedUTF16BEText()
{
    const qint64 start = mHexCanvas->SelectionStart();
    const qint64 length = mHexCanvas->SelectionLength();
    if (length == 0 || length % 2 != 0) {
        hexview::Beep();
        QMessageBox::warning(this, QString(), tr("Selection length must be a multiple of 2"));
        return;
    }
    if (!data)
        return;
    // The end is capped at the data's size, and i + 1 < end leaves a trailing odd byte unread.
    const qint64 end = std::min<qint64>(start + length, data->size());
    bool changed = false;
    for (qint64 i = start; i + 1 < end; i += 2) {
        const auto hi = static_cast<unsigned char>(data->at(i));
        const auto lo = static_cast<unsigned char>(data->at(i + 1));
        // The pair is read big-endian into a signed 16-bit unit, so any unit of 0x8000 or more is
        // negative and is replaced. For example, 0x00 0x41 stays, and 0x80 0x41 becomes 0x00 '_'.
        const auto unit = static_cast<qint16>((hi << 8) | lo);
        if (unit < 32 || unit > 126 || unit == 58) {
            (*data)[i] = '\0';
            (*data)[i + 1] = '_';
            changed = true;
        }
    }
    if (changed) {
        raiseModified();
        mHexCanvas->update();
    }
}

// ---- editing ----------------------------------------------------------------

void HexBlockViewer::raiseModified()
{
    if (Modified)
        Modified();
}

void HexBlockViewer::doInsertData(const QByteArray &bytes, qint64 offset)
{
    // Empty bytes raise no Modified. An offset beyond either end inserts at that end.
    if (bytes.isEmpty() || !data)
        return;
    offset = std::clamp<qint64>(offset, 0, data->size());
    data->insert(offset, bytes);
    raiseModified();
}

void HexBlockViewer::doDeleteData(qint64 length, qint64 offset)
{
    if (!data)
        return;
    const qint64 size = data->size();
    offset = std::clamp<qint64>(offset, 0, size);
    length = std::max<qint64>(0, length);
    // With size 10, offset 8 and length 5, the viewer beeps and removes only the 2 bytes from
    // offset 8. Modified is raised even when nothing is removed.
    if (offset + length > size) {
        // The range reaches past the end: the data is cut at its start.
        hexview::Beep();
        length = size - offset;
    }
    data->remove(offset, length);
    raiseModified();
}

void HexBlockViewer::hexCanvas_ReplaceData(const QByteArray &bytes, qint64 offset, qint64 length)
{
    if (!data)
        return;
    offset = std::clamp<qint64>(offset, 0, data->size());
    length = std::max<qint64>(0, length);
    // Equal lengths overwrite in place with a single Modified. With size 10, offset 8 and 4 bytes,
    // the array grows to 12: 2 bytes are overwritten and 2 appended.
    if (bytes.size() == length) {
        // An overwrite that runs past the end appends what does not fit.
        if (offset + length > data->size())
            data->resize(offset + length);
        data->replace(offset, length, bytes);
        raiseModified();
        return;
    }
    // Otherwise the range is deleted and the bytes inserted at the same offset, so Modified can
    // fire twice.
    doDeleteData(length, offset);
    doInsertData(bytes, offset);
}

// ---- canvas and scroll bar events -------------------------------------------

void HexBlockViewer::vScroll_ValueChanged(int value)
{
    if (mClosing)
        return;
    mHexCanvas->SetTopLine(value);
    mHexCanvas->update();
}

void HexBlockViewer::hexCanvas_DeleteData(qint64 length, qint64 offset)
{
    doDeleteData(length, offset);
}

QByteArray HexBlockViewer::hexCanvas_GetData(qint64 length, qint64 offset)
{
    return GetBytes(offset, length);
}

qint64 HexBlockViewer::hexCanvas_GetTotalDataLength()
{
    return data ? data->size() : 0;
}

void HexBlockViewer::hexCanvas_InsertData(const QByteArray &bytes, qint64 offset)
{
    doInsertData(bytes, offset);
}

bool HexBlockViewer::hexCanvas_KeyDown(const QString &key)
{
    // The KeyDown callback gets the key first. Only when it declines do codes 12 and 11 move the
    // scroll bar one page down or up.
    if (KeyDown && KeyDown(key))
        return true;
    const int code = key.isEmpty() ? 0 : key.at(0).unicode();
    if (code == 12) {
        mVScroll->setValue(mVScroll->value() + mVScroll->pageStep());
        return true;
    }
    if (code == 11) {
        mVScroll->setValue(mVScroll->value() - mVScroll->pageStep());
        return true;
    }
    return false;
}

bool HexBlockViewer::hexCanvas_MouseDown(qint64 x, qint64 y)
{
    mHexCanvas->setFocus(Qt::MouseFocusReason);
    // Focus moves to the canvas on every click, whatever the callback returns. Without a callback,
    // the click counts as unhandled.
    return MouseDown ? MouseDown(x, y) : false;
}

void HexBlockViewer::hexCanvas_MouseExit()
{
    // -1 tells the callback that the pointer is over no byte.
    if (MouseOver)
        MouseOver(-1);
}

void HexBlockViewer::hexCanvas_MouseMove(qint64 x, qint64 y)
{
    if (MouseOver)
        MouseOver(mHexCanvas->PointToByteOffset(x, y));
}

bool HexBlockViewer::hexCanvas_MouseWheel(qint64, qint64, qint64, qint64 deltaY)
{
    // The value moves by deltaY, and QScrollBar keeps it within its range. The wheel event is
    // always reported as handled.
    mVScroll->setValue(toInt(mVScroll->value() + deltaY));
    return true;
}

void HexBlockViewer::hexCanvas_Open()
{
    mHexCanvas->SetDrawStripes(true);
    mHexCanvas->SetOverwriteMode(true);
}

void HexBlockViewer::hexCanvas_SelectionChanged()
{
    if (!mIgnoreEvents && Selected)
        Selected(mHexCanvas->SelectionStart(), mHexCanvas->SelectionLength());
}

void HexBlockViewer::hexCanvas_SetScrollMaximum(qint64 maximum)
{
    // A maximum of 0 or less hides the bar. Nothing changes when both visibility and maximum are
    // already as asked.
    const int max = toInt(std::max<qint64>(0, maximum));
    const bool visible = maximum > 0;
    if (!mVScroll->isHidden() == visible && mVScroll->maximum() == max)
        return;
    mVScroll->setVisible(visible);
    mVScroll->setMaximum(max);
    if (!visible)
        update();
}

void HexBlockViewer::hexCanvas_SetScrollPageIncrement(qint64 step)
{
    mVScroll->setPageStep(toInt(step));
}

void HexBlockViewer::hexCanvas_SetScrollPosition(qint64 line)
{
    // Equal values return early, so the repaint runs only on a change. setValue emits
    // valueChanged, which sets the canvas's top line through vScroll_ValueChanged.
    if (mVScroll->value() == line)
        return;
    mVScroll->setValue(toInt(line));
    mVScroll->update();
}

void HexBlockViewer::hexCanvas_ViewChanged()
{
    // The view moved under a still pointer, so the byte under it is worked out again from the
    // cursor's current position.
    if (MouseOver) {
        const QPoint p = mHexCanvas->mapFromGlobal(QCursor::pos());
        MouseOver(mHexCanvas->PointToByteOffset(p.x(), p.y()));
    }
}

bool HexBlockViewer::hexCanvas_ReadOnlyModificationAttempt()
{
    // Without a callback, the attempt is reported as not handled.
    return ReadOnlyModificationAttempt ? ReadOnlyModificationAttempt() : false;
}

void HexBlockViewer::insertionBlinker_Action()
{
    if (mClosing)
        return;
    // Blinks only while the canvas has focus; the timer keeps running regardless until Close.
    if (mHexCanvas->hasFocus())
        mHexCanvas->BlinkInsertion();
}
