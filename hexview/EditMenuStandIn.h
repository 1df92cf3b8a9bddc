#pragma once
// A window's Edit menu until the application's shared menu bar takes over:
// the five Edit items by name, with their captions and shortcuts, an
// enabling pass (auto-enabled items on, the others off, then the focused
// control's EnableMenuItems) before the menu opens or a shortcut is matched,
// and commands routed by item name to the focused control.
#include <QObject>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QWidget;
class EditMenuTarget;

class EditMenuStandIn final : public QObject {
    Q_OBJECT
public:
    // Fills menu with the Edit items; window bounds the focus looked at.
    EditMenuStandIn(QWidget *window, QMenu *menu);

    QAction *item(const QString &name) const; // nullptr for an unknown name
    void updateEnabling();
    // Runs the item's command on the focused control when it is enabled;
    // true when the control handled it.
    bool dispatch(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EditMenuTarget *focusedTarget() const;

    struct Item {
        QString name;
        QAction *action = nullptr; // owned by the menu
        bool autoEnable = false;
    };
    QWidget *mWindow;
    std::vector<Item> mItems;
};
