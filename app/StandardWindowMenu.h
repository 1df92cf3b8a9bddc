#pragma once
// The desktop's standard Window menu, as far as the Window menu needs it: its
// title and the texts of its commands, in the user's language. Qt has no such
// menu of its own; the texts go through Qt's translation, so a translator
// installed for the user's language supplies them.
#include <QString>

namespace standardwindowmenu {

QString title();
// The text of the standard item that carries the four-character command
// ("mini", "zoom", "bfrt"); empty for a command the menu does not hold.
QString itemText(const QString &commandID);

} // namespace standardwindowmenu
