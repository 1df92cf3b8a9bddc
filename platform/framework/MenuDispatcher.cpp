#include "framework/MenuDispatcher.h"

#include "framework/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

// The menu bar in keyboard mode, or an open menu (any popup).
bool isMenuWidget(const QWidget *w)
{
    return qobject_cast<const QMenuBar *>(w) || w->window()->windowType() == Qt::Popup;
}

} // namespace

MenuDispatcher &MenuDispatcher::instance()
{
    // Parented to nothing: the actions must outlive every menu bar that
    // shows them, and menu bars die with their windows.
    static MenuDispatcher *const dispatcher = new MenuDispatcher;
    return *dispatcher;
}

MenuDispatcher::MenuDispatcher(QObject *parent) : QObject(parent)
{
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &MenuDispatcher::focusChanged);
}

void MenuDispatcher::focusChanged(QWidget *old, QWidget *now)
{
    if (now && isMenuWidget(now)) {
        // Going from the menu bar into one of its menus keeps the control
        // remembered when the menu bar took the focus.
        if (old && !isMenuWidget(old))
            mFocusBeforeMenu = old;
    } else if (now) {
        mFocusBeforeMenu = nullptr;
    }
}

void MenuDispatcher::menuAboutToShow()
{
    // A menu opened by mouse may take the focus only after it is shown.
    QWidget *focus = QApplication::focusWidget();
    if (focus && !isMenuWidget(focus))
        mFocusBeforeMenu = focus;
    updateEnabling();
}

QAction *MenuDispatcher::addItem(const QString &name, const QString &text,
                                 const QKeySequence &shortcut, bool autoEnable)
{
    if (QAction *existing = item(name))
        return existing;
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    // One shortcut for the whole application: the enabling pass decides
    // whether it applies, and modal dialogs still block it.
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setEnabled(autoEnable);
    connect(action, &QAction::triggered, this, [this, name] { dispatch(name); });
    mIndex.insert(name, static_cast<int>(mItems.size()));
    mItems.push_back(Item{name, action, autoEnable});
    return action;
}

QAction *MenuDispatcher::item(const QString &name) const
{
    const auto it = mIndex.constFind(name);
    return it == mIndex.constEnd() ? nullptr : mItems[*it].action;
}

QStringList MenuDispatcher::itemNames() const
{
    QStringList names;
    for (const Item &i : mItems)
        names << i.name;
    return names;
}

bool MenuDispatcher::autoEnable(const QString &name) const
{
    const auto it = mIndex.constFind(name);
    return it != mIndex.constEnd() && mItems[*it].autoEnable;
}

void MenuDispatcher::watchReceiver(QObject *receiver)
{
    if (mWatched.contains(receiver))
        return;
    mWatched.insert(receiver, connect(receiver, &QObject::destroyed, this,
                                      [this, receiver] { forget(receiver); }));
}

void MenuDispatcher::forget(QObject *receiver)
{
    mHandlers.remove(receiver);
    mEnablers.remove(receiver);
    mWatched.remove(receiver);
}

void MenuDispatcher::bind(QObject *receiver, const QString &name, Handler handler)
{
    if (!receiver)
        return;
    watchReceiver(receiver);
    mHandlers[receiver].insert(name, std::move(handler));
}

void MenuDispatcher::unbind(QObject *receiver, const QString &name)
{
    const auto it = mHandlers.find(receiver);
    if (it != mHandlers.end())
        it->remove(name);
}

void MenuDispatcher::bindApplication(const QString &name, Handler handler)
{
    mAppHandlers.insert(name, std::move(handler));
}

void MenuDispatcher::setEnabler(QObject *receiver, Enabler enabler)
{
    if (!receiver)
        return;
    watchReceiver(receiver);
    mEnablers.insert(receiver, std::move(enabler));
}

void MenuDispatcher::enable(const QString &name, bool on)
{
    if (QAction *action = item(name))
        action->setEnabled(on);
}

QWidget *MenuDispatcher::focusedControl() const
{
    QWidget *focus = QApplication::focusWidget();
    // The menu bar and an open menu are not receivers: commands go to the
    // control underneath.
    if (focus ? isMenuWidget(focus) : QApplication::activePopupWidget() != nullptr)
        return mFocusBeforeMenu;
    return focus;
}

QList<QObject *> MenuDispatcher::receiverChain() const
{
    QList<QObject *> chain;
    QWidget *focus = focusedControl();
    QWidget *window = focus ? focus->window() : QApplication::activeWindow();
    if (!window || window->windowType() == Qt::Popup)
        window = WindowRegistry::instance().front();
    for (QWidget *w = focus; w && w != window; w = w->parentWidget())
        chain << w;
    if (window)
        chain << window;
    return chain;
}

bool MenuDispatcher::dispatch(const QString &name)
{
    // Handlers may close windows; walk guarded pointers.
    QList<QPointer<QObject>> chain;
    for (QObject *o : receiverChain())
        chain << QPointer<QObject>(o);
    for (const QPointer<QObject> &receiver : chain) {
        if (!receiver)
            continue;
        const auto it = mHandlers.constFind(receiver.data());
        if (it == mHandlers.constEnd())
            continue;
        const auto h = it->constFind(name);
        if (h == it->constEnd())
            continue;
        const Handler handler = *h; // the handler may rebind while it runs
        if (handler && handler())
            return true;
    }
    const auto app = mAppHandlers.constFind(name);
    if (app != mAppHandlers.constEnd()) {
        const Handler handler = *app;
        return handler && handler();
    }
    return false;
}

void MenuDispatcher::updateEnabling()
{
    for (const Item &i : mItems)
        i.action->setEnabled(i.autoEnable);
    // The window first, then the controls from the outermost to the focused
    // one, so the innermost control has the last word.
    const QList<QObject *> chain = receiverChain();
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        const auto e = mEnablers.constFind(*it);
        if (e != mEnablers.constEnd()) {
            const Enabler enabler = *e;
            enabler();
        }
    }
}

void MenuDispatcher::watchMenu(QMenu *menu)
{
    connect(menu, &QMenu::aboutToShow, this, &MenuDispatcher::menuAboutToShow);
}

bool MenuDispatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Sent before a key press is matched against the shortcuts; the pass is
    // cheap, so it runs for every receiver the override travels through.
    if (event->type() == QEvent::ShortcutOverride)
        updateEnabling();
    return QObject::eventFilter(watched, event);
}
