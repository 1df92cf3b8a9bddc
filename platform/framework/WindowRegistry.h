#pragma once
// The application's open windows, front to back.
//
// A window counts as open from the moment it is shown and moves to the
// front when it is shown or activated; the newest shown window is the front
// one at once, before the window system has activated it. Hidden and
// destroyed windows leave the list; minimized ones stay. Menus, tool tips
// and other popups are not windows here.
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

class WindowRegistry final : public QObject {
    Q_OBJECT
public:
    // The process-wide registry, made on first use; it takes in the windows
    // that are already visible then.
    static WindowRegistry &instance();

    QList<QWidget *> windows() const; // front to back
    QWidget *front() const;           // nullptr when no window is open
    int count() const;
    QWidget *at(int index) const; // 0 is the front; nullptr out of range

    // Moves a shown window to the front (called for Show and activation;
    // also usable by code that raises a window itself).
    void bringToFront(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowRegistry(QObject *parent = nullptr);
    void remove(QWidget *window);
    void prune();

    QList<QPointer<QWidget>> mWindows;
};
