#pragma once
// The Window menu, which maintains itself: Minimize and Zoom for the front
// window, then one entry per open document window or modeless dialog, the
// most recently listed on top. Choosing an entry brings its window to the
// front; the front window's entry is checked and minimised windows' entries
// carry a diamond.
//
// Every window's menu bar shows the one menu. Its enabling pass runs before
// it is shown and before a shortcut is matched; a handler installed once per
// process sets the entries' marks each time a menu with the Window menu's
// title opens.
#include <QMenu>

class WindowsMenu final : public QMenu {
    Q_OBJECT
public:
    explicit WindowsMenu(QWidget *parent = nullptr);

    // The menu bar's Window menu, made on first use.
    static WindowsMenu &instance();

    // The front window that is visible, not floating and not minimised.
    static QWidget *FrontNonFloatingWindow();

    // The menu-enabling pass: the menu's own part, then each item's.
    void updateEnabling();

    // The menu-enable handler: sets the marks of the window entries when the
    // menu is the Window menu. It never consumes the event.
    static bool HandleCarbonEvent(QMenu *menu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void EnableMenu();
    void RelocateApplicationSpecificMenuItems();
    void RemoveDeadWindowMenuItems();
    void AddNewWindows();
    void insertItem(int index, QAction *item);

    static void RegisterForCarbonEvents();
    static QString LocalizedText();
    static QMenu *FindMenu(const QString &text);
};
