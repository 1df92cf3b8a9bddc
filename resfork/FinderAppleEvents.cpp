#include "FinderAppleEvents.h"

#include "appleevents/AppleEvent.h"

namespace FinderAppleEvents {

bool RevealItemInFinder(const FolderItemPtr &file, bool bringToFront)
{
    if (!file)
        return false;
    if (sendItemAE(QStringLiteral("misc"), QStringLiteral("mvis"), QStringLiteral("MACS"), file)) {
        if (bringToFront)
            BringFinderToFront();
        return true;
    }
    // No file manager answered on the bus (a plain window-manager session
    // has none): the desktop's opener shows the file's folder instead.
    const FolderItemPtr folder = file->Parent();
    return folder && folder->Launch(bringToFront);
}

bool sendItemAE(const QString &eventClass, const QString &eventID, const QString &target,
                const FolderItemPtr &file)
{
    const std::unique_ptr<AppleEvent> event = NewAppleEvent(eventClass, eventID, target);
    if (!event || !file)
        return false;
    AppleEventDescList list;
    list.AppendFolderItem(*file);
    event->setDescListParam(QStringLiteral("----"), list);
    event->Timeout = 1;
    return event->Send();
}

void BringFinderToFront()
{
    const std::unique_ptr<AppleEvent> event =
        NewAppleEvent(QStringLiteral("misc"), QStringLiteral("actv"), QStringLiteral("MACS"));
    if (!event)
        return;
    event->Timeout = 0;
    event->Send();
}

} // namespace FinderAppleEvents
