#pragma once
// The application's one menu bar: File, Edit, Window and Help menus; all but
// Window hold the shared, named actions of the menu dispatcher. Every window shows the
// same items; a window gets its own QMenuBar widget holding them.
#include <QString>

class QAction;
class QMainWindow;
class QMenuBar;
class QWidget;

class MenuBar1 {
public:
    // The single instance; the first call declares every item.
    static MenuBar1 &instance();

    // A menu bar widget for one window, showing the shared items.
    QMenuBar *createMenuBar(QWidget *parent = nullptr) const;
    // Sets a new menu bar on the window (main windows) or adds the items'
    // shortcuts to it (other windows).
    void installOn(QWidget *window) const;

    // The item of that name; nullptr when the bar has none.
    QAction *item(const QString &name) const;

private:
    MenuBar1();
};

// The Edit items looked up by name in the menu bar (nullptr when missing).
QAction *EditCopy();
QAction *EditCut();
QAction *EditPaste();
QAction *EditClear();
QAction *EditSelectAll();
