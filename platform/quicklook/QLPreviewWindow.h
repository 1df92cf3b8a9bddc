#pragma once
// The preview panel's tool window: shows one item's text, image or info
// lines, and hands every key press and mouse press inside it to its panel.
#include "quicklook/PreviewContent.h"

#include <QWidget>

class QLabel;
class QLPreviewPanel;
class QPlainTextEdit;
class QStackedWidget;
struct QLEvent;

class QLPreviewWindow final : public QWidget {
    Q_OBJECT
public:
    explicit QLPreviewWindow(QLPreviewPanel *panel);

    void showNothing();
    // The item's name and a line that says its preview is being prepared.
    void showPlaceholder(const QString &name);
    // A text is laid out in parts of kTextPartChars, one per turn of the
    // event loop, so that a long one holds the window no longer than a
    // short one.
    void showContent(const quicklook::PreviewContent &content);
    // False while parts of a text are still to be laid out.
    bool textComplete() const { return mPendingText.isEmpty(); }
    // The area an image is shown in: larger images are scaled to fit it.
    QSize imageArea() const { return quicklook::kPreviewImageArea; }

    static constexpr qsizetype kTextPartChars = 32 * 1024;

    // The panel's form of a key press (key code, Command/Option/Shift/Control
    // flags, and the key's character even with Command held).
    static QLEvent eventFromKey(const QKeyEvent &key);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void forwardMouse(const QMouseEvent &mouse);
    void appendTextPart();
    void scheduleTextPart();
    void stopText();

    QLPreviewPanel *mPanel;
    QStackedWidget *mStack = nullptr;
    QPlainTextEdit *mText = nullptr;
    QLabel *mImage = nullptr;
    QLabel *mInfo = nullptr;
    QString mPendingText;        // the text being laid out in parts
    qsizetype mPendingAt = 0;    // where its next part begins
    quint64 mTextGeneration = 0; // a part scheduled for another text is dropped
};
