#pragma once
// The Edit menu as a control sees it: an enabling pass before the menu is
// shown or a shortcut is matched, and commands addressed by item name
// ("EditCopy", "EditCut", "EditPaste", "EditClear", "EditSelectAll"). The
// window's menu wiring (EditMenuStandIn, later the application's menu
// dispatcher) calls these for the control that has the focus.
#include <QString>

class EditMenuItems {
public:
    virtual ~EditMenuItems() = default;
    virtual void Enable(const QString &name, bool on) = 0;
};

class EditMenuTarget {
public:
    virtual ~EditMenuTarget() = default;
    // Sets the states of the items this control cares about.
    virtual void EnableMenuItems(EditMenuItems &items) = 0;
    // Runs the command of the item; false lets it go on to the window.
    virtual bool HandleMenuItem(const QString &name) = 0;
};
