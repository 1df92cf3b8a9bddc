#pragma once
// The Finder's events on a freedesktop desktop: "misc"/"mvis" (reveal the
// items of the direct object) becomes org.freedesktop.FileManager1.ShowItems
// on the session bus; "misc"/"actv" (bring the Finder to the front) succeeds
// without doing anything, since showing the items already raises the file
// manager. Other events and targets fail.
#include "appleevents/AppleEvent.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace appleevents {

class FileManagerTransport : public Transport {
public:
    // Uses the session bus unless given another connection.
    FileManagerTransport();
    explicit FileManagerTransport(const QDBusConnection &connection);

    // A missing bus or service, an error reply or no reply within the
    // event's time-out (at least a short one) is a failed send.
    bool send(const AppleEvent &event) override;
    // The same without blocking: the reply is awaited on the event loop, for
    // ten seconds or the event's time-out, whichever is longer.
    void sendAsync(const AppleEvent &event, QObject *context,
                   std::function<void(bool)> done) override;

private:
    // The ShowItems call for a reveal; false when the event is one that is
    // answered without the bus (`answer` says how).
    bool revealCall(const AppleEvent &event, QDBusMessage &call, bool &answer) const;

    QDBusConnection mConnection;
};

} // namespace appleevents
