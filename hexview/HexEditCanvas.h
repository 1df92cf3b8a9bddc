#pragma once
// The drawing surface of the hex view: an offset column, a hex pane and a
// text pane over bytes that the host holds. It keeps the caret, the
// selection and the scroll position, paints itself completely on every
// paint, and raises every need for bytes and every change to its host.
#include "hexview/HexEditCanvasHost.h"
#include "hexview/HexEditCanvasStatics.h"

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

class QPainter;

class HexEditCanvas : public QWidget {
    Q_OBJECT
public:
    // Binds the Edit items' handlers and the menu-enabling event to the
    // application's menu items; they act while the canvas has the focus.
    explicit HexEditCanvas(QWidget *parent = nullptr);

    // The host answers the canvas's events; nullptr answers them all empty.
    void SetHost(HexEditCanvasHost *host) { mHost = host; }
    // The framework's Open event: defaults, font set-up, host's Open, Reset.
    void Event_Open();

    // Geometry.
    virtual qint64 AddPixelsForByteColumns(qint64 byteCount);
    virtual qint64 AddPixelsForFullHeight(qint64 bytesPerLine);
    virtual void BlinkInsertion();
    virtual bool ByteIsVisible(qint64 offset);
    virtual qint64 GetTopLine();
    virtual bool HasSelection();
    virtual qint64 HexAreaWidth();
    virtual bool HexIsFocus();
    virtual qint64 HexLeftSide();
    virtual bool IsOverwriteMode();
    virtual qint64 LeftHandWidth();
    virtual qint64 LinesDisplayed(bool wholeRowsOnly);
    virtual qint64 OffsetLeftSide();
    virtual bool PointInText(qint64 x, qint64 y);
    virtual qint64 PointToByteOffset(qint64 x, qint64 y);
    virtual void Reset();
    virtual void RevealByte(qint64 offset);
    virtual qint64 SelectionLength();
    virtual qint64 SelectionStart();
    virtual void SetDrawStripes(bool on);
    virtual void SetFocusOnText(bool on);
    virtual void SetNumberOfCharactersForOffset(qint64 digits);
    virtual void SetOverwriteMode(bool on);
    virtual void SetSelection(qint64 start, qint64 length);
    virtual void SetTopLine(qint64 line);
    virtual void SetVisibilityOfText(bool on);
    virtual void SetWriteable(bool on);
    virtual qint64 TextAreaWidth();
    virtual bool TextIsFocus();
    virtual qint64 TextLeftSide();
    virtual bool VisibilityOfText();

    // Framework events of the canvas, callable directly.
    // mods: the keyboard state of the event (Ctrl is the Command key).
    bool Event_KeyDown(const QString &key, Qt::KeyboardModifiers mods);
    bool Event_MouseDown(qint64 x, qint64 y, Qt::KeyboardModifiers mods);
    void Event_MouseDrag(qint64 x, qint64 y);
    // True while a drag held above or below the view scrolls on its own
    // (Qt reports no drag while the pointer rests there).
    bool DragScrolling() const { return mDragScroll.isActive(); }
    void Event_MouseEnter();
    void Event_LostFocus();

    // Edit menu: the enabling event sets the Edit items' states while the
    // canvas has the focus; each handler answers true when it handled the
    // command.
    void Event_EnableMenuItems();
    bool _EditCopy_Action();
    bool _EditClear_Action();
    bool _EditCut_Action();
    bool _EditPaste_Action();
    bool _EditSelectAll_Action();

    // The layout of the last paint, for the host and for tests.
    qint64 BytesPerLine() const { return mBytesPerLine; }
    qint64 FirstDisplayedOffset() const { return mFirstDisplayedOffset; }
    double CharacterWidth() const { return mMWidth; }
    qint64 LineHeight() const { return mXHeight; }
    QString FontName() const { return mLastFontName; }
    const QString &OffsetsAsDisplayed() const { return mOffsetsAsDisplayed; }
    const QString &DataAsDisplayed() const { return mDataAsDisplayed; }
    const QString &TextAsDisplayed() const { return mTextAsDisplayed; }
    bool InsertionOn() const { return mInsertionOn; }

protected:
    virtual void CacheCommonData(QPainter &g);
    virtual void DetermineBadCharacters(const QString &name, qint64 size, QPainter &g);
    virtual qint64 GetOffsetCharLength();
    virtual void HandleKeyMovement(qint64 code, bool extend);
    virtual bool HandleTyping(const QByteArray &text, bool forceText);
    virtual QString OffsetTextForPosition(qint64 offset, qint64 digits);
    virtual void PaintBackground(QPainter &g);
    virtual void PaintSelection(QPainter &g);
    virtual QPolygonF RectsToFigureShape(const HexEditCanvasStatics::SelectionRects &rects);
    virtual void SanityChecks();
    virtual void SetDisplayCharacteristics(QPainter &g);
    virtual void UpdateByteRange(qint64 start, qint64 length, bool hadSelection);

    // Qt events.
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

    HexEditCanvasHost &host();
    HexEditCanvasStatics::HexGeometry layoutGeometry();

    QColor mBackColor;
    std::array<bool, 256> mBadChars{}; // bytes shown as "." in the text pane
    qint64 mBytesPerGroup = 0;
    qint64 mBytesPerLine = 0;
    qint64 mCharactersForOffset = 0;
    qint64 mClickStartOffset = 0;
    QString mDataAsDisplayed;
    QColor mDividerColor;
    bool mDrawStripes = false;
    qint64 mFirstDisplayedOffset = 0;
    bool mInsertionOn = false;
    QString mLastFontName;
    qint64 mLastFontSize = 0;
    qint64 mLastInsertion = 0;
    qint64 mLastMouseX = 0;
    qint64 mLastMouseY = 0;
    double mMWidth = 0;
    QString mOffsetsAsDisplayed;
    bool mOnLowNibble = false;
    bool mOverwriteMode = false;
    qint64 mSelDirection = 0;
    qint64 mSelLength = 0;
    qint64 mSelStart = 0;
    bool mShowText = false;
    QColor mStripeColor;
    QString mTextAsDisplayed;
    qint64 mTextBaseOffset = 0;
    QColor mTextColor;
    bool mTextIsFocus = false;
    bool mWriteable = false;
    qint64 mXHeight = 0;
    bool mIgnoreDrag = false;
    bool mDragHeld = false; // the left button is down since a press here
    QTimer mDragScroll;     // scrolls a drag held past the top or bottom
    QFont mFont;            // the font the last set-up applied

private:
    // The parts of HandleTyping, each deciding one kind of key.
    // Backspace and Delete remove the selection or the byte before or after
    // the caret (zero it in overwrite mode); Help inserts a zero byte at the
    // caret. False when there is nothing the key could act on.
    bool typeDeletionKey(int key);
    // Text typed or pasted into the text pane: its bytes as they are, over
    // the selection or at the caret.
    bool typeText(const QByteArray &text);
    // Hex typed or pasted into the hex pane. False when it holds no hex.
    bool typeHex(const QByteArray &text);
    // The bytes hex typing makes: one digit is the high nibble of a new byte
    // (or the low one, after a digit typed at the same caret); longer text
    // is read as hex pairs. singleDigit: set when one digit was typed.
    std::optional<QByteArray> hexBytesTyped(const QByteArray &text, bool *singleDigit);
    // A second digit completes the byte before the caret with its low nibble.
    void completeByteBeforeCaret(int lowNibble);

    void CalculateDisplayedText(QPainter &g);
    // Extends the drag's selection to the byte at the point, scrolling a
    // line when the point is above or below the view.
    void dragTo(qint64 x, qint64 y);
    void drawMultiLineString(QPainter &g, const QString &text, qint64 x, qint64 y);
    void doPaint(QPainter *g);
    void PaintInsertion(QPainter *g, bool erase);
    // Shows that the canvas has the keyboard focus.
    void PaintFocusRing(QPainter &g);
    void doClear();
    void doCopy();
    bool doPaste();
    qint64 FullHeight();
    qint64 LinesRequired();
    qint64 total();

    bool mEraseInsertion = false;
    // Text encodings of typed text and of the text pane: always Mac Roman.
    QString mInputEncoding;
    QString mOutputEncoding;
    HexEditCanvasHost *mHost = nullptr;
    // Parts of a line that wheel events left over: in eighths of a degree
    // times lines per notch, and in pixels.
    qint64 mWheelRemainder = 0;
    qint64 mWheelPixels = 0;
};
