#pragma once
// The hex view control: the canvas, its vertical scroll bar and the caret
// timer, over a block of bytes that the host shares with it. It answers the
// canvas's requests for bytes and changes, maps scrolling onto the scroll
// bar, draws the frame around the canvas and reports six events to its host.
#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class HexEditCanvas;
class QScrollBar;
class QTimer;

class HexBlockViewer : public QWidget {
    Q_OBJECT
public:
    explicit HexBlockViewer(QWidget *parent = nullptr);
    ~HexBlockViewer() override;

    QScrollBar *vScroll() const { return mVScroll; }
    HexEditCanvas *hexCanvas() const { return mHexCanvas; }
    QTimer *insertionBlinker() const { return mInsertionBlinker; }

    // Events for the host; one left empty counts as not handled.
    std::function<bool(const QString &key)> KeyDown;
    std::function<void()> Modified;
    std::function<void(qint64 offset)> MouseOver;
    std::function<void(qint64 start, qint64 length)> Selected;
    std::function<bool(qint64 x, qint64 y)> MouseDown;
    std::function<bool()> ReadOnlyModificationAttempt;

    // Shows the host's block (shared, never copied: edits change it).
    void ShowData(std::shared_ptr<QByteArray> data, bool writeable, bool keepState);
    void SetFocus();
    void SetSelection(qint64 start, qint64 length);
    // (start, length) of the canvas's selection.
    std::pair<qint64, qint64> Selection() const;
    // The bytes offset .. offset+length-1 that exist.
    QByteArray GetBytes(qint64 offset, qint64 length) const;
    // Replaces every UTF-16BE unit of the selection that is not printable
    // ASCII, and every colon, with "_".
    void FixSelectedUTF16BEText();
    // The container's Close event: no more frame, scrolling or blinking.
    void Close();

    // Handlers of the canvas's and the scroll bar's events.
    void vScroll_ValueChanged(int value);
    void hexCanvas_DeleteData(qint64 length, qint64 offset);
    QByteArray hexCanvas_GetData(qint64 length, qint64 offset);
    qint64 hexCanvas_GetTotalDataLength();
    void hexCanvas_InsertData(const QByteArray &bytes, qint64 offset);
    bool hexCanvas_KeyDown(const QString &key);
    bool hexCanvas_MouseDown(qint64 x, qint64 y);
    void hexCanvas_MouseExit();
    void hexCanvas_MouseMove(qint64 x, qint64 y);
    bool hexCanvas_MouseWheel(qint64 x, qint64 y, qint64 deltaX, qint64 deltaY);
    void hexCanvas_Open();
    void hexCanvas_ReplaceData(const QByteArray &bytes, qint64 offset, qint64 length);
    void hexCanvas_SelectionChanged();
    void hexCanvas_SetScrollMaximum(qint64 maximum);
    void hexCanvas_SetScrollPageIncrement(qint64 step);
    void hexCanvas_SetScrollPosition(qint64 line);
    void hexCanvas_ViewChanged();
    bool hexCanvas_ReadOnlyModificationAttempt();
    void insertionBlinker_Action();

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    class CanvasHost;

    void doDeleteData(qint64 length, qint64 offset);
    void doInsertData(const QByteArray &bytes, qint64 offset);
    void raiseModified();

    std::shared_ptr<QByteArray> data;
    bool mIgnoreEvents = false;
    bool mClosing = false;
    QScrollBar *mVScroll = nullptr;
    HexEditCanvas *mHexCanvas = nullptr;
    QTimer *mInsertionBlinker = nullptr;
    std::unique_ptr<CanvasHost> mCanvasHost;
};
