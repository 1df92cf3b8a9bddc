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
    void showContent(const quicklook::PreviewContent &content);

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

    QLPreviewPanel *mPanel;
    QStackedWidget *mStack = nullptr;
    QPlainTextEdit *mText = nullptr;
    QLabel *mImage = nullptr;
    QLabel *mInfo = nullptr;
};
