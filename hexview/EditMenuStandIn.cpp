/*
 * Builds the five Edit actions in the given menu, keeps them by object name, and re-runs the
 * enabling pass whenever the menu is about to show or a shortcut is about to be matched in its
 * window. Each triggered action's name goes through dispatch to the nearest EditMenuTarget at or
 * above the focus widget. dispatch runs the enabling pass itself before it reads an action's
 * state.
 */
#include "hexview/EditMenuStandIn.h"

#include "hexview/EditMenuTarget.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>

namespace {

// autoEnable is the item's state before the focused control adjusts it: Paste and Select All start
// on, the others off.
struct ItemSpec {
    const char *name;
    const char *caption;
    QKeySequence shortcut;
    bool autoEnable;
};

// Lets a control set item states by name; a name with no matching item is ignored.
class ActionStates final : public EditMenuItems {
public:
    explicit ActionStates(const EditMenuStandIn &menu) : mMenu(menu) {}
    void Enable(const QString &name, bool on) override
    {
        if (QAction *action = mMenu.item(name))
            action->setEnabled(on);
    }

private:
    const EditMenuStandIn &mMenu;
};

} // namespace

EditMenuStandIn::EditMenuStandIn(QWidget *window, QMenu *menu) : QObject(window), mWindow(window)
{
    // The Command key of the menu bar's shortcuts is Ctrl here.
    const ItemSpec specs[] = {
        {"EditCut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X), false},
        {"EditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C), false},
        {"EditPaste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), true},
        {"EditClear", "&Delete", QKeySequence(), false},
        {"EditSelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), true},
    };
    for (const ItemSpec &spec : specs) {
        QAction *action = menu->addAction(tr(spec.caption));
        const QString name = QString::fromLatin1(spec.name);
        action->setObjectName(name);
        action->setShortcut(spec.shortcut);
        // With WindowShortcut, a shortcut fires only while this menu's window is active.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, name] { dispatch(name); });
        mItems.push_back({name, action, spec.autoEnable});
    }
    connect(menu, &QMenu::aboutToShow, this, &EditMenuStandIn::updateEnabling);
    // The filter is application-wide, so ShortcutOverride for any widget passes through
    // eventFilter, which acts only on widgets in this window.
    qApp->installEventFilter(this);
    updateEnabling();
}

QAction *EditMenuStandIn::item(const QString &name) const
{
    for (const Item &item : mItems) {
        if (item.name == name)
            return item.action;
    }
    return nullptr;
}

EditMenuTarget *EditMenuStandIn::focusedTarget() const
{
    // Walks from the focus widget up through its parents. Focus in another window gives nullptr;
    // otherwise the result is the nearest ancestor that is an EditMenuTarget.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w->window() != mWindow)
            return nullptr;
        if (auto *target = dynamic_cast<EditMenuTarget *>(w))
            return target;
    }
    return nullptr;
}

void EditMenuStandIn::updateEnabling()
{
    // Every item goes back to its default first, so a state set for an earlier target never
    // survives.
    for (const Item &item : mItems)
        item.action->setEnabled(item.autoEnable);
    if (EditMenuTarget *target = focusedTarget()) {
        ActionStates states(*this);
        target->EnableMenuItems(states);
    }
}

bool EditMenuStandIn::dispatch(const QString &name)
{
    // Refreshed here so that a state left over from an earlier focus cannot let a command through.
    updateEnabling();
    QAction *action = item(name);
    if (!action || !action->isEnabled())
        return false;
    EditMenuTarget *target = focusedTarget();
    return target && target->HandleMenuItem(name);
}

bool EditMenuStandIn::eventFilter(QObject *watched, QEvent *event)
{
    // Shortcuts are matched right after this event: bring the states up to
    // date so that Ctrl+C acts exactly when Copy would be enabled.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == mWindow)
        updateEnabling();
    return QObject::eventFilter(watched, event);
}
