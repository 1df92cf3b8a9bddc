/*
 * Sends Finder events that reveal a file or bring the Finder forward, and answers the reveal
 * through a callback that falls back to the desktop opener. RevealItemInFinder builds on
 * sendItemAE, whose answer decides between the front event and the fallback.
 */
#include "FinderAppleEvents.h"

#include "appleevents/AppleEvent.h"
#include "framework/DesktopOpener.h"

#include <QPointer>
#include <QUrl>

namespace FinderAppleEvents {

void RevealItemInFinder(const FolderItemPtr &file, bool bringToFront, QObject *context, Done done)
{
    if (!file) {
        done(false);
        return;
    }
    // A guarded pointer: if the context is destroyed before the answer comes, owner.data() gives
    // null rather than a dangling pointer.
    const QPointer<QObject> owner(context);
    sendItemAE(QStringLiteral("misc"), QStringLiteral("mvis"), QStringLiteral("MACS"), file,
               context, [file, bringToFront, owner, done = std::move(done)](bool taken) mutable {
                   if (taken) {
                       if (bringToFront)
                           BringFinderToFront();
                       done(true);
                       return;
                   }
                   // No file manager took it (a plain window-manager session has
                   // none on the bus): the desktop's opener shows the file's folder
                   // instead.
                   const FolderItemPtr folder = file->Parent();
                   // A file with no parent has no folder to open, so the reveal reports false.
                   if (!folder) {
                       done(false);
                       return;
                   }
                   desktopopener::open(QUrl::fromEncoded(folder->URLPath().toLatin1()),
                                       owner.data(), std::move(done));
               });
}

void sendItemAE(const QString &eventClass, const QString &eventID, const QString &target,
                const FolderItemPtr &file, QObject *context, Done done)
{
    const std::unique_ptr<AppleEvent> event = NewAppleEvent(eventClass, eventID, target);
    if (!event || !file) {
        done(false);
        return;
    }
    AppleEventDescList list;
    list.AppendFolderItem(*file);
    event->setDescListParam(QStringLiteral("----"), list);
    // This short timeout lets a session with no file manager reach the fallback, because the
    // callback then hears false.
    event->Timeout = 1;
    event->Send(context, std::move(done));
}

void BringFinderToFront()
{
    const std::unique_ptr<AppleEvent> event =
        NewAppleEvent(QStringLiteral("misc"), QStringLiteral("actv"), QStringLiteral("MACS"));
    if (!event)
        return;
    event->Timeout = 0;
    // Sent without a callback, so nothing waits on it or learns whether it arrived.
    event->Send();
}

} // namespace FinderAppleEvents
