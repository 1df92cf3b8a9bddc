#include "app/WindowsMenu.h"

#include "app/StandardWindowMenu.h"
#include "app/WindowMenuItems.h"
#include "app/WindowTraits.h"
#include "framework/WindowRegistry.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QSet>

namespace {

// Process-wide state shared by every Window menu.
bool LocalizedTextSet = false;
bool relocationPerformed = false;
bool isRegistered = false;

// Stands in for the system's menu-enable event: a menu is opening.
class MenuEnableHandler final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A menu is shown after its aboutToShow, so the marks come after the
        // menu's own enabling pass and have the last word.
        if (event->type() == QEvent::Show)
            if (auto *menu = qobject_cast<QMenu *>(watched))
                WindowsMenu::HandleCarbonEvent(menu);
        return QObject::eventFilter(watched, event);
    }
};

MenuEnableHandler *CallbackUPP = nullptr;

bool isKitItem(const QAction *item)
{
    return qobject_cast<const MacWindowActionMenuItem *>(item) ||
           qobject_cast<const WindowMenuItem *>(item) ||
           qobject_cast<const SeparatorMenuItem *>(item);
}

bool isListedKind(const QWidget *window)
{
    const windowtraits::FrameType frame = windowtraits::frameType(window);
    return frame == windowtraits::FrameType::Document ||
           frame == windowtraits::FrameType::ModelessDialog;
}

} // namespace

WindowsMenu::WindowsMenu(QWidget *parent) : QMenu(parent)
{
    RegisterForCarbonEvents();
    setTitle(QStringLiteral("&Window"));
    setObjectName(QStringLiteral("WindowMenu"));
    insertItem(0, new WindowMinimizeMenuItem(QStringLiteral("Minimize"), this));
    insertItem(1, new WindowZoomMenuItem(QStringLiteral("Maximize"), this));
    insertItem(2, new SeparatorMenuItem(this));
    connect(this, &QMenu::aboutToShow, this, &WindowsMenu::updateEnabling);
    // Shortcuts (Command-M) follow the same enabling as the menu.
    qApp->installEventFilter(this);
}

WindowsMenu &WindowsMenu::instance()
{
    // Not owned by any window: every window's menu bar shows it, and bars
    // come and go with their windows. Destroying every top-level widget at
    // quit takes it too; a later caller gets a new one.
    static QPointer<WindowsMenu> menu;
    if (!menu)
        menu = new WindowsMenu;
    return *menu;
}

QWidget *WindowsMenu::FrontNonFloatingWindow()
{
    for (QWidget *w : WindowRegistry::instance().windows()) {
        const windowtraits::FrameType frame = windowtraits::frameType(w);
        if (w->isVisible() && frame != windowtraits::FrameType::Floating &&
            frame != windowtraits::FrameType::GlobalFloating && !windowtraits::isCollapsed(w))
            return w;
    }
    return nullptr;
}

void WindowsMenu::updateEnabling()
{
    EnableMenu();
    for (QAction *item : actions()) {
        if (auto *action = qobject_cast<MacWindowActionMenuItem *>(item))
            action->EnableMenu();
        else if (auto *entry = qobject_cast<WindowMenuItem *>(item))
            entry->EnableMenu();
    }
}

void WindowsMenu::EnableMenu()
{
    if (!LocalizedTextSet) {
        // An empty answer is not asked for again; the menu keeps "&Window".
        const QString text = LocalizedText();
        if (!text.isEmpty())
            setTitle(text);
        LocalizedTextSet = true;
    }
    RelocateApplicationSpecificMenuItems();
    RemoveDeadWindowMenuItems();
    AddNewWindows();
}

void WindowsMenu::insertItem(int index, QAction *item)
{
    insertAction(actions().value(index, nullptr), item);
}

void WindowsMenu::RelocateApplicationSpecificMenuItems()
{
    if (relocationPerformed)
        return;
    QList<QAction *> collected;
    for (QAction *item : actions())
        if (!isKitItem(item))
            collected << item;
    if (!collected.isEmpty()) {
        // Other items go between the action items and the window entries,
        // set off from the entries by a separator of their own.
        insertItem(3, new SeparatorMenuItem(this));
        for (int j = 0; j < collected.size(); ++j) {
            removeAction(collected[j]);
            insertItem(3 + j, collected[j]);
        }
    }
    relocationPerformed = true;
}

void WindowsMenu::RemoveDeadWindowMenuItems()
{
    const QList<QAction *> items = actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        auto *entry = qobject_cast<WindowMenuItem *>(*it);
        if (entry && !entry->Window()) {
            removeAction(entry);
            entry->deleteLater();
        }
    }
}

void WindowsMenu::AddNewWindows()
{
    QSet<QWidget *> listed;
    int j = 0;
    for (QAction *item : actions()) {
        if (auto *entry = qobject_cast<WindowMenuItem *>(item))
            listed.insert(entry->Window());
        else
            ++j;
    }
    // Each new entry goes in at the same index, above the older entries, so
    // an entry keeps its place when the windows change order.
    for (QWidget *w : WindowRegistry::instance().windows()) {
        if (const auto *optional = dynamic_cast<const WindowMenuWindow *>(w);
            optional && !optional->ShowInMenu())
            continue;
        if (!isListedKind(w) || listed.contains(w))
            continue;
        insertItem(j, new WindowMenuItem(w, this));
        listed.insert(w);
    }
}

void WindowsMenu::RegisterForCarbonEvents()
{
    if (isRegistered || !qApp)
        return;
    if (!CallbackUPP)
        CallbackUPP = new MenuEnableHandler(qApp);
    qApp->installEventFilter(CallbackUPP);
    isRegistered = true;
}

bool WindowsMenu::HandleCarbonEvent(QMenu *menu)
{
    if (!menu)
        return false;
    const QString title = menu->title();
    // Asked anew every time: the handler serves every menu that opens.
    if (title != LocalizedText())
        return false;
    QMenu *found = FindMenu(title);
    if (!found)
        return false;
    QWidget *front = FrontNonFloatingWindow();
    const qint64 frontHandle = front ? windowtraits::handle(front) : 0;
    for (QAction *item : found->actions()) {
        auto *entry = qobject_cast<WindowMenuItem *>(item);
        QWidget *window = entry ? entry->Window() : nullptr;
        if (!window)
            continue;
        int mark = itemmark::None;
        if (windowtraits::isCollapsed(window))
            mark = itemmark::Diamond;
        else if (windowtraits::handle(window) == frontHandle)
            mark = itemmark::Check;
        itemmark::set(entry, mark);
    }
    // The event goes on to the menu's other handlers.
    return false;
}

QString WindowsMenu::LocalizedText()
{
    return standardwindowmenu::title();
}

QMenu *WindowsMenu::FindMenu(const QString &text)
{
    // The application's menu bar is the one of its front window that has a
    // bar; every bar holds the same menus.
    for (QWidget *w : WindowRegistry::instance().windows()) {
        const auto *main = qobject_cast<const QMainWindow *>(w);
        const auto *bar = main ? qobject_cast<const QMenuBar *>(main->menuWidget()) : nullptr;
        if (!bar)
            continue;
        for (const QAction *top : bar->actions())
            if (top->menu() && top->menu()->title() == text)
                return top->menu();
        return nullptr;
    }
    return nullptr;
}

bool WindowsMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride)
        updateEnabling();
    return QMenu::eventFilter(watched, event);
}
