/*
 * Builds the panel's window as a stack of three pages (plain text, an image label and an info
 * label) and shows one of them at a time for the panel. A long text is set in parts. showContent
 * sets the first kTextPartChars characters, and scheduleTextPart queues appendTextPart through
 * zero-delay timers until the rest is in. stopText bumps mTextGeneration, so any part still queued
 * for an older text drops itself. Key presses reach the window directly or from its children
 * through the event filter, and each becomes a QLEvent for the panel's dispatchEvent. Mouse
 * presses and paints are reported to the panel too.
 */
#include "quicklook/QLPreviewWindow.h"

#include "quicklook/QLPreviewPanel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Where a part of `text` from `at` ends: kTextPartChars on, never between
// the halves of a surrogate pair.
qsizetype partEnd(const QString &text, qsizetype at)
{
    // With 70,000 characters, parts end at 32,768, 65,536 and 70,000. If the character at a cut is
    // a low surrogate, the part takes it too, so a pair is never split.
    qsizetype end = std::min(text.size(), at + QLPreviewWindow::kTextPartChars);
    if (end < text.size() && text[end].isLowSurrogate())
        ++end;
    return end;
}

// Only these Qt keys get their own codes; every other key, including each letter but O, becomes
// kUnknownKey.
int keyCodeOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Left:
        return QLEvent::kKeyLeftArrow;
    case Qt::Key_Right:
        return QLEvent::kKeyRightArrow;
    case Qt::Key_Down:
        return QLEvent::kKeyDownArrow;
    case Qt::Key_Up:
        return QLEvent::kKeyUpArrow;
    case Qt::Key_Escape:
        return QLEvent::kKeyEscape;
    case Qt::Key_Space:
        return QLEvent::kKeySpace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QLEvent::kKeyReturn;
    case Qt::Key_Tab:
        return QLEvent::kKeyTab;
    case Qt::Key_O:
        return QLEvent::kKeyO;
    default:
        return QLEvent::kUnknownKey;
    }
}

bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

} // namespace

QLPreviewWindow::QLPreviewWindow(QLPreviewPanel *panel) : QWidget(nullptr, Qt::Tool), mPanel(panel)
{
    setWindowTitle(QStringLiteral("Quick Look"));
    setFocusPolicy(Qt::StrongFocus);
    mStack = new QStackedWidget(this);
    mText = new QPlainTextEdit(mStack);
    mText->setReadOnly(true);
    mText->setUndoRedoEnabled(false); // parts appended are kept no twice
    mText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mImage = new QLabel(mStack);
    mImage->setAlignment(Qt::AlignCenter);
    mInfo = new QLabel(mStack);
    mInfo->setAlignment(Qt::AlignCenter);
    mInfo->setTextFormat(Qt::PlainText);
    for (QWidget *page : {static_cast<QWidget *>(mText), static_cast<QWidget *>(mImage),
                          static_cast<QWidget *>(mInfo)})
        mStack->addWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mStack);
    // Keys go to the window itself, so the panel sees every one of them.
    for (QWidget *child : findChildren<QWidget *>()) {
        child->setFocusPolicy(Qt::NoFocus);
        child->installEventFilter(this);
    }
    mText->viewport()->installEventFilter(this);
    resize(520, 420);
}

void QLPreviewWindow::showNothing()
{
    // Stopping the text first drops any queued parts, which would otherwise go on appending to the
    // hidden text page.
    stopText();
    mInfo->clear();
    mStack->setCurrentWidget(mInfo);
}

void QLPreviewWindow::showPlaceholder(const QString &name)
{
    stopText();
    mInfo->setText(name + QStringLiteral("\nPreparing the preview\u2026"));
    mStack->setCurrentWidget(mInfo);
}

void QLPreviewWindow::stopText()
{
    // A new generation makes every part already queued for the old text return without appending;
    // clearing mPendingText makes textComplete true.
    ++mTextGeneration;
    mPendingText.clear();
    mPendingAt = 0;
}

void QLPreviewWindow::appendTextPart()
{
    const qsizetype end = partEnd(mPendingText, mPendingAt);
    QTextCursor cursor(mText->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(mPendingText.mid(mPendingAt, end - mPendingAt));
    mPendingAt = end;
    if (mPendingAt >= mPendingText.size())
        stopText();
    else
        scheduleTextPart();
}

void QLPreviewWindow::scheduleTextPart()
{
    // The generation is captured when the part is scheduled. If stopText runs before the timer
    // fires, the numbers differ and the part is dropped. The timer is tied to this window, so it
    // does not fire after the window is deleted.
    QTimer::singleShot(0, this, [this, generation = mTextGeneration] {
        if (generation == mTextGeneration)
            appendTextPart();
    });
}

void QLPreviewWindow::showContent(const quicklook::PreviewContent &content)
{
    using Kind = quicklook::PreviewContent::Kind;
    switch (content.kind) {
    case Kind::Text: {
        stopText();
        QString text = quicklook::previewText(content);
        // The first part replaces whatever the page held, and the rest is queued: 40,000
        // characters give 32,768 at once and 7,232 on a later turn.
        const qsizetype first = partEnd(text, 0);
        mText->setPlainText(text.left(first));
        mStack->setCurrentWidget(mText);
        if (first < text.size()) {
            mPendingText = std::move(text);
            mPendingAt = first;
            scheduleTextPart();
        }
        break;
    }
    case Kind::Image: {
        stopText();
        // Already decoded at the size shown (PreviewImage.h): only that
        // becomes a pixmap.
        const QSize kImageArea = imageArea();
        QPixmap pixmap = QPixmap::fromImage(content.image);
        // The image is scaled down only when it is larger than the area on either side, keeping
        // its proportions: 800×400 in 640×480 becomes 640×320.
        if (pixmap.width() > kImageArea.width() || pixmap.height() > kImageArea.height())
            pixmap = pixmap.scaled(kImageArea, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        mImage->setPixmap(pixmap);
        mStack->setCurrentWidget(mImage);
        break;
    }
    case Kind::Info:
        stopText();
        mInfo->setText(content.text);
        mStack->setCurrentWidget(mInfo);
        break;
    }
}

QLEvent QLPreviewWindow::eventFromKey(const QKeyEvent &key)
{
    QLEvent e;
    // A lone modifier press becomes kFlagsChanged rather than a key down, so dispatchEvent's own
    // handling ignores it.
    e.type = isModifierKey(key.key()) ? QLEvent::kFlagsChanged : QLEvent::kKeyDown;
    e.keyCode = keyCodeOf(key.key());
    const Qt::KeyboardModifiers mods = key.modifiers();
    // Qt's Control modifier sets the Command flag and Meta sets the Control flag, matching the
    // panel's mapping of Command to Ctrl.
    if (mods & Qt::ShiftModifier)
        e.modifierFlags |= QLEvent::kShiftKeyMask;
    if (mods & Qt::ControlModifier)
        e.modifierFlags |= QLEvent::kCommandKeyMask;
    if (mods & Qt::AltModifier)
        e.modifierFlags |= QLEvent::kAlternateKeyMask;
    if (mods & Qt::MetaModifier)
        e.modifierFlags |= QLEvent::kControlKeyMask;
    e.characters = key.text();
    // With Ctrl held the text is a control character (or missing); the
    // panel's events carry the letter itself, as Command does.
    if (key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z &&
        (mods & (Qt::ControlModifier | Qt::MetaModifier))) {
        // Ctrl+C gives "c", and Ctrl+Shift+C gives "C".
        const QChar letter(u'a' + (key.key() - Qt::Key_A));
        e.characters = (mods & Qt::ShiftModifier) ? letter.toUpper() : letter;
    }
    return e;
}

bool QLPreviewWindow::event(QEvent *event)
{
    // Any activation marks the panel as having been active, which ends isKeyWindow's grace for
    // this showing.
    if (event->type() == QEvent::WindowActivate)
        mPanel->mWasActive = true;
    if (event->type() == QEvent::Paint)
        mPanel->noteFirstPaint();
    return QWidget::event(event);
}

bool QLPreviewWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        mPanel->noteFirstPaint();
    // A child's key press goes to the window's handler and is consumed, so the child never acts on
    // it.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress)
        forwardMouse(*static_cast<QMouseEvent *>(event)); // the page still scrolls and selects
    return QWidget::eventFilter(watched, event);
}

void QLPreviewWindow::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    mPanel->dispatchEvent(eventFromKey(*event));
}

void QLPreviewWindow::mousePressEvent(QMouseEvent *event)
{
    forwardMouse(*event);
    QWidget::mousePressEvent(event);
}

void QLPreviewWindow::forwardMouse(const QMouseEvent &mouse)
{
    QLEvent e;
    // Any button other than the right one, the middle one included, becomes a left mouse down. The
    // event has no key code or modifiers, so after handleEvent, dispatchEvent does nothing with
    // it.
    e.type = mouse.button() == Qt::RightButton ? QLEvent::kRightMouseDown : QLEvent::kLeftMouseDown;
    mPanel->dispatchEvent(e);
}
