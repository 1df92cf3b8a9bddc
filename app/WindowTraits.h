#pragma once
// What the Window menu asks of a window: its kind, its title-bar buttons,
// whether it is minimised, a lasting identity, and how it comes to the front.
#include <QtGlobal>

class QWidget;

namespace windowtraits {

// Frame types of the desktop framework; only these matter to the menus.
enum class FrameType {
    Document = 0,
    Floating = 3,
    GlobalFloating = 7,
    ModelessDialog = 11,
    Other = -1, // sheets, modal dialogs, popups
};

FrameType frameType(const QWidget *window);
bool hasMinimizeButton(const QWidget *window);
bool hasMaximizeButton(const QWidget *window);
bool isResizable(const QWidget *window);
// Minimised into the task bar or dock.
bool isCollapsed(const QWidget *window);

// A number that names the window for as long as the process runs. Unlike the
// widget's address it is never handed to a later window, so a stale menu
// entry cannot find a new window by accident.
qint64 handle(QWidget *window);

// Shows the window (restoring it when minimised) and brings it to the front.
void show(QWidget *window);

} // namespace windowtraits
