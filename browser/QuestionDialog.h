#pragma once
// The modal question dialog: an icon word ("ask", "note", "stop"), up to
// three buttons and a message with an explanation. Answers 1 for the action
// button, 2 for cancel, 3 for the alternate button and 0 otherwise.
#include <QString>

class QWidget;

int ShowQuestionDialog(QWidget *owner, const QString &icon, const QString &action,
                       const QString &cancel, const QString &alternate, const QString &message,
                       const QString &explanation, bool beep);
