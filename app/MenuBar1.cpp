/*
 * Declares the application's menu items once and builds menu bars that share them. The constructor
 * of the single MenuBar1 registers every named row of the table with the menu dispatcher, so each
 * window's bar, built by createMenuBar, holds the same dispatcher actions instead of making its
 * own, with the Window menu from WindowsMenu inserted into each bar. The Edit helpers go through
 * instance(), so the items exist before they are looked up.
 */
#include "app/MenuBar1.h"

#include "app/WindowsMenu.h"
#include "framework/MenuDispatcher.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>

namespace {

// One row of a menu: an item, or a separator when name is empty.
struct MenuRow {
    // Dispatcher key of the item; nullptr makes the row a separator, and its other fields are then
    // unused.
    const char *name;
    QString text;
    QKeySequence shortcut;
    // Handed to the dispatcher unchanged with the item.
    bool autoEnable;
};

struct MenuDef {
    const char *name;
    QString text;
    std::vector<MenuRow> rows;
};

QKeySequence cmd(Qt::Key key)
{
    // The Command key of the menus is Ctrl here.
    return QKeySequence(Qt::CTRL | key);
}

const std::vector<MenuDef> &menus()
{
    // Built on first use and kept for the process; the constructor and createMenuBar walk it in
    // the same order.
    static const std::vector<MenuDef> defs = {
        {"FileMenu",
         QStringLiteral("&File"),
         {
             {"FileNewBrowser", QStringLiteral("&New Browser"), cmd(Qt::Key_N), true},
             {"FileClose", QStringLiteral("&Close"), cmd(Qt::Key_W), true},
             {nullptr, {}, {}, true},
             {"FileOpen", QStringLiteral("&Open"), cmd(Qt::Key_O), false},
             {"FileRevealinFinder", QStringLiteral("&Reveal in Finder"), cmd(Qt::Key_R), false},
             {"FileQuickLook", QStringLiteral("Quick &Look"), cmd(Qt::Key_Y), false},
             {"FileShowResources", QStringLiteral("&Show Resources"), cmd(Qt::Key_D), false},
             {nullptr, {}, {}, true},
             {"FileUpdateNow", QStringLiteral("&Update Now"), cmd(Qt::Key_U), false},
             {nullptr, {}, {}, true},
             {"FileQuit", QStringLiteral("&Quit"), cmd(Qt::Key_Q), true},
         }},
        {"EditMenu",
         QStringLiteral("&Edit"),
         {
             {"EditUndo", QStringLiteral("&Undo"), cmd(Qt::Key_Z), false},
             {nullptr, {}, {}, true},
             {"EditCut", QStringLiteral("Cu&t"), cmd(Qt::Key_X), false},
             {"EditCopy", QStringLiteral("&Copy"), cmd(Qt::Key_C), false},
             {"EditPaste", QStringLiteral("&Paste"), cmd(Qt::Key_V), false},
             {"EditClear", QStringLiteral("&Delete"), {}, false},
             {nullptr, {}, {}, true},
             {"EditSelectAll", QStringLiteral("Select &All"), cmd(Qt::Key_A), false},
         }},
        {"HelpMenu",
         QStringLiteral("&Help"),
         {
             {"AppAbout", QStringLiteral("&About"), {}, true},
             {"HelpShowReadMe", QStringLiteral("Show \u201C&Read Me\u201D"), {}, true},
             {"HelpVisitWebSite", QStringLiteral("&Visit Web Site"), {}, true},
         }},
    };
    return defs;
}

} // namespace

MenuBar1 &MenuBar1::instance()
{
    static MenuBar1 bar;
    return bar;
}

MenuBar1::MenuBar1()
{
    MenuDispatcher &d = MenuDispatcher::instance();
    for (const MenuDef &menu : menus())
        for (const MenuRow &row : menu.rows)
            if (row.name)
                d.addItem(QString::fromLatin1(row.name), row.text, row.shortcut, row.autoEnable);
    // These lookups cannot fail, as both items were just added; Qt's menu roles let the platform
    // place Quit and About where it expects them, such as the application menu on macOS.
    d.item(QStringLiteral("FileQuit"))->setMenuRole(QAction::QuitRole);
    d.item(QStringLiteral("AppAbout"))->setMenuRole(QAction::AboutRole);
    // Creates the Window menu while the items are declared, before any bar inserts it.
    WindowsMenu::instance();
}

QMenuBar *MenuBar1::createMenuBar(QWidget *parent) const
{
    MenuDispatcher &d = MenuDispatcher::instance();
    auto *bar = new QMenuBar(parent);
    // After File, Edit and Help are added, bar->actions() holds them at 0, 1 and 2, so inserting
    // before entry 2 puts the Window menu between Edit and Help; were there fewer, value(2) would
    // give nullptr and the menu would be appended.
    for (const MenuDef &def : menus()) {
        QMenu *menu = bar->addMenu(def.text);
        menu->setObjectName(QString::fromLatin1(def.name));
        for (const MenuRow &row : def.rows) {
            if (row.name)
                menu->addAction(d.item(QString::fromLatin1(row.name)));
            else
                menu->addSeparator();
        }
        d.watchMenu(menu);
    }
    // The Window menu, third, maintains its own items; every bar shows it.
    bar->insertMenu(bar->actions().value(2), &WindowsMenu::instance());
    return bar;
}

void MenuBar1::installOn(QWidget *window) const
{
    // A QMainWindow gets a bar of its own, parented to it.
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        main->setMenuBar(createMenuBar(main));
        return;
    }
    // A window without a menu bar still takes the items' shortcuts.
    for (const QString &name : MenuDispatcher::instance().itemNames())
        window->addAction(MenuDispatcher::instance().item(name));
}

// Forwards to the dispatcher, where the items of every bar are registered.
QAction *MenuBar1::item(const QString &name) const
{
    return MenuDispatcher::instance().item(name);
}

QAction *EditCopy()
{
    return MenuBar1::instance().item(QStringLiteral("EditCopy"));
}

QAction *EditCut()
{
    return MenuBar1::instance().item(QStringLiteral("EditCut"));
}

QAction *EditPaste()
{
    return MenuBar1::instance().item(QStringLiteral("EditPaste"));
}

QAction *EditClear()
{
    return MenuBar1::instance().item(QStringLiteral("EditClear"));
}

QAction *EditSelectAll()
{
    return MenuBar1::instance().item(QStringLiteral("EditSelectAll"));
}
