// Helpers::ShowMessageDialog on QMessageBox.
#include "Helpers.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

namespace Helpers {

namespace {

// One lock guards both the runner and the title, which the setters may change from any thread;
// ShowMessageDialog copies them under it and then runs the dialog without holding it.
std::mutex gDialogLock;
DialogRunner gRunner; // guarded by gDialogLock; empty means interactive
QString gTitle;       // guarded by gDialogLock

// The default runner: exec blocks until the dialog closes, and the button pressed is returned, or
// null when it closed with none.
QAbstractButton *runInteractively(QMessageBox &dialog, QWidget *)
{
    dialog.exec();
    return dialog.clickedButton();
}

// Counts code points rather than UTF-16 units, so a caption made of one emoji (a surrogate pair)
// counts as one character.
qsizetype characterCount(const QString &text)
{
    return text.toUcs4().size();
}

// The caption replaces the default only when it is longer than one
// character.
void applyCaption(QPushButton *button, const QString &caption)
{
    // For example "X" keeps "OK", while "Go" replaces it; an empty caption keeps the default too.
    if (characterCount(caption) > 1)
        button->setText(caption);
}

} // namespace

void setDialogRunner(DialogRunner runner)
{
    const std::lock_guard guard(gDialogLock);
    gRunner = std::move(runner);
}

void setMessageDialogTitle(const QString &title)
{
    const std::lock_guard guard(gDialogLock);
    gTitle = title;
}

// Returns 1 for the action button, 2 for cancel, 3 for the alternate and 0 for anything else, such
// as a runner that pressed nothing; an icon name other than ask, note or stop leaves the dialog
// without one.
int64_t ShowMessageDialog(QWidget *owner, const QString &icon, const QString &action,
                          const QString &cancel, const QString &alternate, const QString &message,
                          const QString &explanation, bool beep)
{
    QString title;
    DialogRunner runner;
    {
        const std::lock_guard guard(gDialogLock);
        title = gTitle;
        runner = gRunner;
    }
    QMessageBox dialog(owner);
    dialog.setWindowTitle(title);
    if (icon == QLatin1String("ask"))
        dialog.setIcon(QMessageBox::Question);
    else if (icon == QLatin1String("note"))
        dialog.setIcon(QMessageBox::Information);
    else if (icon == QLatin1String("stop"))
        dialog.setIcon(QMessageBox::Critical);

    // All three buttons are always added and only hidden afterwards, so the pointers compared at
    // the end are never null.
    QPushButton *actionButton = dialog.addButton(QMessageBox::tr("OK"), QMessageBox::AcceptRole);
    QPushButton *cancelButton =
        dialog.addButton(QMessageBox::tr("Cancel"), QMessageBox::RejectRole);
    QPushButton *alternateButton =
        dialog.addButton(QMessageBox::tr("Don't Save"), QMessageBox::DestructiveRole);
    applyCaption(actionButton, action);
    applyCaption(cancelButton, cancel);
    applyCaption(alternateButton, alternate);
    // Only an empty text hides a button: a one-character cancel text still shows the button,
    // captioned "Cancel".
    cancelButton->setVisible(!cancel.isEmpty());
    alternateButton->setVisible(!alternate.isEmpty());
    dialog.setDefaultButton(actionButton);

    // The texts are shown as they are, never as markup.
    dialog.setTextFormat(Qt::PlainText);
    dialog.setText(message);
    dialog.setInformativeText(explanation);
    // The informative label is found by Qt's own object name; when no such child exists, only the
    // main text format above applies.
    if (auto *label = dialog.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);

    if (beep)
        QApplication::beep();

    // Modal to its window, which comes forward first, or to the application.
    if (owner) {
        owner->show();
        owner->raise();
        owner->activateWindow();
        dialog.setWindowModality(Qt::WindowModal);
    } else {
        dialog.setWindowModality(Qt::ApplicationModal);
    }

    // A runner set by setDialogRunner gets the fully built dialog and can pick a button without
    // exec.
    const QAbstractButton *pressed =
        runner ? runner(dialog, owner) : runInteractively(dialog, owner);
    if (pressed == actionButton)
        return 1;
    if (pressed == cancelButton)
        return 2;
    if (pressed == alternateButton)
        return 3;
    return 0;
}

} // namespace Helpers
