/*
 * Shows a modal message box with an icon picked by word, a default action button and optional
 * cancel and alternate buttons, then answers which button closed it as a number.
 */
#include "browser/QuestionDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int ShowQuestionDialog(QWidget *owner, const QString &icon, const QString &action,
                       const QString &cancel, const QString &alternate, const QString &message,
                       const QString &explanation, bool beep)
{
    QMessageBox box(owner);
    // An icon word other than "ask", "note" or "stop" leaves the box without an icon.
    if (icon == QLatin1String("ask"))
        box.setIcon(QMessageBox::Question);
    else if (icon == QLatin1String("note"))
        box.setIcon(QMessageBox::Information);
    else if (icon == QLatin1String("stop"))
        box.setIcon(QMessageBox::Critical);
    // A one-character caption keeps the button's standard text.
    QPushButton *actionBut =
        box.addButton(action.size() > 1 ? action : QObject::tr("OK"), QMessageBox::AcceptRole);
    // An empty cancel or alternate caption adds no button; the action button is always added.
    QPushButton *cancelBut = nullptr;
    if (!cancel.isEmpty())
        cancelBut = box.addButton(cancel.size() > 1 ? cancel : QObject::tr("Cancel"),
                                  QMessageBox::RejectRole);
    QPushButton *altBut = nullptr;
    if (!alternate.isEmpty())
        altBut = box.addButton(alternate.size() > 1 ? alternate : QObject::tr("Don't Save"),
                               QMessageBox::DestructiveRole);
    box.setDefaultButton(actionBut);
    if (cancelBut)
        box.setEscapeButton(cancelBut);
    box.setText(message);
    box.setInformativeText(explanation);
    if (beep)
        QApplication::beep();
    if (owner)
        owner->show();
    // With an owner, the box blocks only that window, which is shown first; without one, it blocks
    // the whole application.
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    if (clicked == actionBut)
        return 1;
    if (cancelBut && clicked == cancelBut)
        return 2;
    if (altBut && clicked == altBut)
        return 3;
    // Any other outcome, such as no button clicked, answers 0.
    return 0;
}
