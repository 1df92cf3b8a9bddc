/*
 * Keeps a front-to-back list of the application's top-level windows by watching every object's
 * events through one application-wide event filter. The singleton is made on first use: it takes
 * in the windows already visible, then moves the active one to the front. Show and activation
 * events move a window to the front through bringToFront. A hide that is not spontaneous and
 * leaves the widget invisible removes it. Entries are QPointers, so destroyed windows turn null;
 * readers skip them and bringToFront and remove prune them.
 */
#include "framework/WindowRegistry.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Only Window, Dialog and Sheet types count, so popups, tool tips and other top-level kinds are
// never listed.
bool isWindowKind(const QWidget *w)
{
    if (!w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
        return true;
    default:
        return false;
    }
}

} // namespace

WindowRegistry &WindowRegistry::instance()
{
    // Allocated once and never deleted, so the filter stays installed for the rest of the process.
    static WindowRegistry *const registry = new WindowRegistry;
    return *registry;
}

WindowRegistry::WindowRegistry(QObject *parent) : QObject(parent)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && isWindowKind(w))
            mWindows.append(w);
    if (QWidget *active = QApplication::activeWindow())
        bringToFront(active);
    // The filter sees events for every object; bringToFront's isWindowKind check drops the ones
    // that are not windows.
    qApp->installEventFilter(this);
}

void WindowRegistry::prune()
{
    mWindows.removeIf([](const QPointer<QWidget> &w) { return w.isNull(); });
}

QList<QWidget *> WindowRegistry::windows() const
{
    QList<QWidget *> list;
    for (const QPointer<QWidget> &w : mWindows)
        if (w)
            list << w.data();
    return list;
}

QWidget *WindowRegistry::front() const
{
    for (const QPointer<QWidget> &w : mWindows)
        if (w)
            return w.data();
    return nullptr;
}

int WindowRegistry::count() const
{
    // Goes through windows(), so null entries not yet pruned are not counted.
    return static_cast<int>(windows().size());
}

QWidget *WindowRegistry::at(int index) const
{
    const QList<QWidget *> list = windows();
    return index >= 0 && index < list.size() ? list[index] : nullptr;
}

void WindowRegistry::bringToFront(QWidget *window)
{
    if (!window || !isWindowKind(window))
        return;
    prune();
    // Removing before prepending keeps each window listed once: a Show then a WindowActivate for
    // one window leaves a single entry at index 0.
    mWindows.removeIf([window](const QPointer<QWidget> &w) { return w.data() == window; });
    mWindows.prepend(window);
}

void WindowRegistry::remove(QWidget *window)
{
    mWindows.removeIf([window](const QPointer<QWidget> &w) { return w.isNull() || w == window; });
}

bool WindowRegistry::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
        if (watched->isWidgetType())
            bringToFront(static_cast<QWidget *>(watched));
        break;
    case QEvent::Hide:
        // A close that goes through hides the window; a refused one keeps it.
        // Minimising sends a spontaneous hide and leaves the window visible:
        // a minimised window stays open.
        if (watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow() && !event->spontaneous() && !w->isVisible())
                remove(w);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
