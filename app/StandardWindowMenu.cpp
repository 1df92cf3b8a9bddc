/*
 * Supplies the Window menu's title and the texts of its three standard commands, each translated
 * at the moment it is asked for.
 */
#include "app/StandardWindowMenu.h"

#include <QCoreApplication>

namespace standardwindowmenu {

namespace {

constexpr const char *kContext = "StandardWindowMenu";

struct Command {
    const char *id;
    const char *text;
};

// QT_TRANSLATE_NOOP only marks the texts for extraction; itemText translates them later under
// kContext, which must stay equal to this context string.
constexpr Command kCommands[] = {
    {"mini", QT_TRANSLATE_NOOP("StandardWindowMenu", "&Minimize")},
    {"zoom", QT_TRANSLATE_NOOP("StandardWindowMenu", "&Zoom")},
    {"bfrt", QT_TRANSLATE_NOOP("StandardWindowMenu", "&Bring All to Front")},
};

} // namespace

QString title()
{
    return QCoreApplication::translate(kContext, "&Window");
}

QString itemText(const QString &commandID)
{
    for (const Command &c : kCommands)
        if (commandID == QLatin1String(c.id))
            return QCoreApplication::translate(kContext, c.text);
    return QString();
}

} // namespace standardwindowmenu
