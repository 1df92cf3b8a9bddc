/*
 * Provides the Window menu's items and the marks they show. itemmark keeps an item's mark as a
 * dynamic property and shows it as a check or a drawn diamond; the Minimize, Zoom and Bring All to
 * Front items take their text from the standard menu, settle their enabled state in EnableMenu and
 * act on the front window or on all windows when triggered; each WindowMenuItem finds its window
 * again by a stored handle.
 */
#include "app/WindowMenuItems.h"

#include "app/StandardWindowMenu.h"
#include "app/WindowTraits.h"
#include "app/WindowsMenu.h"
#include "framework/WindowRegistry.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace itemmark {

namespace {

constexpr const char *kMarkProperty = "tarveloItemMark";

// A 16-pixel square holding a filled diamond of radius 4 around its centre (8, 8), in the
// palette's text colour at the time it is drawn.
QIcon diamond()
{
    constexpr int side = 16;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::Text));
    const QPointF c(side / 2.0, side / 2.0);
    const qreal r = side / 4.0;
    painter.drawPolygon(
        QPolygonF({c + QPointF(0, -r), c + QPointF(r, 0), c + QPointF(0, r), c + QPointF(-r, 0)}));
    return QIcon(pixmap);
}

} // namespace

void set(QAction *item, int mark)
{
    // The isValid test makes the first call always apply, even when the mark equals what of
    // reports for an item without the property.
    if (of(item) == mark && item->property(kMarkProperty).isValid())
        return;
    item->setProperty(kMarkProperty, mark);
    // Only the marked entry is checkable, so the others show no empty box.
    item->setCheckable(mark == Check);
    item->setChecked(mark == Check);
    item->setIcon(mark == Diamond ? diamond() : QIcon());
}

int of(const QAction *item)
{
    return item->property(kMarkProperty).toInt();
}

} // namespace itemmark

MacWindowActionMenuItem::MacWindowActionMenuItem(QObject *parent) : QAction(parent)
{
    // A trigger runs Action, which calls SendingCommand, SendCommand with the command ID and
    // CommandSent, in that order.
    connect(this, &QAction::triggered, this, &MacWindowActionMenuItem::Action);
}

void MacWindowActionMenuItem::open(const QString &defaultText)
{
    // Not enabled by the framework: EnableMenu decides.
    setEnabled(false);
    const QString text = LocalizedText(GetCommandID());
    // An empty translation, or an empty command ID, falls back to the caller's text.
    setText(text.isEmpty() ? defaultText : text);
    Open();
}

QString MacWindowActionMenuItem::LocalizedText(const QString &commandID)
{
    if (commandID.isEmpty())
        return QString();
    return standardwindowmenu::itemText(commandID);
}

void MacWindowActionMenuItem::Action()
{
    SendingCommand();
    SendCommand(GetCommandID());
    CommandSent();
}

WindowMinimizeMenuItem::WindowMinimizeMenuItem(const QString &defaultText, QObject *parent)
    : MacWindowActionMenuItem(parent)
{
    // Called from this constructor rather than the base one, so the object is already a
    // WindowMinimizeMenuItem when open calls Open.
    open(defaultText);
}

void WindowMinimizeMenuItem::Open()
{
    setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
}

void WindowMinimizeMenuItem::EnableMenu()
{
    // Without a front window the item keeps its last state.
    if (QWidget *front = WindowsMenu::FrontNonFloatingWindow())
        setEnabled(windowtraits::hasMinimizeButton(front));
}

void WindowMinimizeMenuItem::SendingCommand()
{
    if (QWidget *front = WindowsMenu::FrontNonFloatingWindow())
        front->showMinimized();
}

WindowZoomMenuItem::WindowZoomMenuItem(const QString &defaultText, QObject *parent)
    : MacWindowActionMenuItem(parent)
{
    open(defaultText);
}

void WindowZoomMenuItem::EnableMenu()
{
    // Without a front window the item keeps its last state, as for Minimize.
    if (QWidget *front = WindowsMenu::FrontNonFloatingWindow())
        setEnabled(windowtraits::isResizable(front) || windowtraits::hasMaximizeButton(front));
}

void WindowZoomMenuItem::SendingCommand()
{
    if (QWidget *front = WindowsMenu::FrontNonFloatingWindow())
        front->showMaximized();
}

WindowBringAllToFrontMenuItem::WindowBringAllToFrontMenuItem(QObject *parent)
    : MacWindowActionMenuItem(parent)
{
    open();
}

void WindowBringAllToFrontMenuItem::EnableMenu()
{
    setEnabled(WindowRegistry::instance().count() > 0);
}

void WindowBringAllToFrontMenuItem::SendingCommand()
{
    // Raised from the back to the front, so the windows keep their order
    // above any other application's.
    const QList<QWidget *> windows = WindowRegistry::instance().windows();
    // Walked from the registry's last entry to its first, so the first entry is raised last and
    // ends on top; collapsed windows are left where they are.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (!windowtraits::isCollapsed(*it))
            (*it)->raise();
}

WindowMenuItem::WindowMenuItem(QWidget *window, QObject *parent) : QAction(parent)
{
    // The handle, not the pointer, is kept, so a window that has since left the registry is simply
    // not found instead of being reached through a stale pointer.
    if (window)
        setData(windowtraits::handle(window));
    connect(this, &QAction::triggered, this, &WindowMenuItem::Action);
}

QWidget *WindowMenuItem::Window() const
{
    const QVariant tag = data();
    const int type = tag.typeId();
    // An item made without a window has no data and so matches none.
    if (type != QMetaType::LongLong && type != QMetaType::Int)
        return nullptr;
    const qint64 wanted = tag.toLongLong();
    for (QWidget *w : WindowRegistry::instance().windows())
        if (windowtraits::handle(w) == wanted)
            return w;
    return nullptr;
}

void WindowMenuItem::EnableMenu()
{
    QWidget *window = Window();
    if (!window)
        return;
    // The title is shown as it is: an ampersand is not an access letter.
    setText(window->windowTitle().replace(QLatin1Char('&'), QLatin1String("&&")));
    // Only the registry's front window gets the check; with no registered windows the marks stay
    // as they are.
    if (WindowRegistry::instance().count() > 0)
        itemmark::set(this, WindowRegistry::instance().front() == window ? itemmark::Check
                                                                         : itemmark::None);
}

void WindowMenuItem::Action()
{
    if (QWidget *window = Window())
        windowtraits::show(window);
}

SeparatorMenuItem::SeparatorMenuItem(QObject *parent) : QAction(parent)
{
    // Only the kind: a menu shows a separator's text as a section title
    // beside the line.
    setSeparator(true);
}
