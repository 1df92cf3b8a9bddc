#pragma once
// Menu items known by name, shared by every window's menu bar, and the
// routing of their commands.
//
// Each item is one QAction; every menu bar shows the same actions, so an
// item's caption, shortcut and enabled state are the same in all windows.
// A command goes first to the focused control, then to the controls that
// contain it, then to its window, then to the application; a handler that
// answers false lets the command move on. Before a menu is shown and before
// a shortcut is matched the enabling pass runs: auto-enabled items are
// enabled, the others disabled, then the enablers of the window and of the
// focused control (outermost first) may change them.
//
// While the menu bar is active (a menu opened by mouse or from the keyboard)
// the keyboard focus sits in the menu bar or in the open menu; commands and
// the enabling pass then go to the control that had the focus when the menu
// bar was activated.
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

class MenuDispatcher final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool()>;
    using Enabler = std::function<void()>;

    // The process-wide dispatcher, made on first use.
    static MenuDispatcher &instance();

    // Declares an item. Separators are not items. Declaring a name twice
    // returns the existing action unchanged.
    QAction *addItem(const QString &name, const QString &text, const QKeySequence &shortcut = {},
                     bool autoEnable = true);
    QAction *item(const QString &name) const; // nullptr for an unknown name
    QStringList itemNames() const;            // in declaration order
    bool autoEnable(const QString &name) const;

    // Binds a handler of a control or window; it is dropped when the
    // receiver is destroyed. Binding a name again replaces the handler.
    void bind(QObject *receiver, const QString &name, Handler handler);
    void unbind(QObject *receiver, const QString &name);
    // Handlers of the application, tried after every window.
    void bindApplication(const QString &name, Handler handler);
    // The receiver's menu-enabling event (called during the enabling pass).
    void setEnabler(QObject *receiver, Enabler enabler);

    // For enablers: sets an item's enabled state (unknown names are ignored).
    void enable(const QString &name, bool on = true);

    // Runs the item's command along the receiver chain. True when a handler
    // answered true.
    bool dispatch(const QString &name);
    // The enabling pass.
    void updateEnabling();
    // Runs the enabling pass whenever the menu is about to be shown.
    void watchMenu(QMenu *menu);

    // The receivers a command visits, first to last (the application is not
    // in the list).
    QList<QObject *> receiverChain() const;
    // The control that commands go to first: the focused one, or while a
    // menu has the focus, the one that had it before (nullptr for none).
    QWidget *focusedControl() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MenuDispatcher(QObject *parent = nullptr);
    void forget(QObject *receiver);
    void watchReceiver(QObject *receiver);
    void focusChanged(QWidget *old, QWidget *now);
    void menuAboutToShow();

    struct Item {
        QString name;
        QAction *action = nullptr; // owned by this object
        bool autoEnable = true;
    };
    std::vector<Item> mItems;
    QHash<QString, int> mIndex;
    QHash<QObject *, QHash<QString, Handler>> mHandlers;
    QHash<QObject *, Enabler> mEnablers;
    QHash<QString, Handler> mAppHandlers;
    QHash<QObject *, QMetaObject::Connection> mWatched;
    // The control that had the focus when the menu bar or a menu took it.
    QPointer<QWidget> mFocusBeforeMenu;
};
