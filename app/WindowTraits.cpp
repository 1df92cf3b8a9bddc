#include "app/WindowTraits.h"

#include "framework/WindowRegistry.h"

#include <QVariant>
#include <QWidget>

namespace windowtraits {

namespace {

constexpr const char *kHandleProperty = "tarveloWindowHandle";

} // namespace

FrameType frameType(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Window:
        return window->isModal() ? FrameType::Other : FrameType::Document;
    case Qt::Dialog:
        return window->isModal() ? FrameType::Other : FrameType::ModelessDialog;
    case Qt::Tool:
        return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? FrameType::GlobalFloating
                                                                        : FrameType::Floating;
    default:
        return FrameType::Other;
    }
}

bool hasMinimizeButton(const QWidget *window)
{
    // Qt fills in the default buttons of a window kind unless the window
    // customises them, so the flags tell either way.
    return window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint);
}

bool hasMaximizeButton(const QWidget *window)
{
    return window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
}

bool isResizable(const QWidget *window)
{
    return window->minimumSize() != window->maximumSize();
}

bool isCollapsed(const QWidget *window)
{
    return window->isMinimized();
}

qint64 handle(QWidget *window)
{
    static qint64 lastHandle = 0;
    const QVariant known = window->property(kHandleProperty);
    if (known.isValid())
        return known.toLongLong();
    window->setProperty(kHandleProperty, ++lastHandle);
    return lastHandle;
}

void show(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    // Activation arrives later (or never, without a window manager); the
    // window is the front one from now on.
    WindowRegistry::instance().bringToFront(window);
}

} // namespace windowtraits
