#include "FileManagerTransport.h"

#include "framework/FolderItem.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace appleevents {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
const QString kFinder = QStringLiteral("MACS");
// Never wait longer than this, whatever the event asks: a file manager that
// does not answer must not freeze the window that asked.
constexpr int kMaxWaitMs = 3000;
constexpr int kMinWaitMs = 500;
// Waiting without blocking costs the window nothing: a file manager that
// the call itself starts may take seconds to answer, and a reveal that
// would still be carried out must not be followed by the fallback too.
constexpr int kAsyncWaitMs = 10000;

} // namespace

FileManagerTransport::FileManagerTransport() : mConnection(QDBusConnection::sessionBus()) {}

FileManagerTransport::FileManagerTransport(const QDBusConnection &connection)
    : mConnection(connection)
{
}

bool FileManagerTransport::revealCall(const AppleEvent &event, QDBusMessage &call,
                                      bool &answer) const
{
    answer = false;
    if (event.Target() != kFinder || event.EventClass() != QLatin1String("misc"))
        return false;
    if (event.EventID() == QLatin1String("actv")) {
        answer = true;
        return false;
    }
    if (event.EventID() != QLatin1String("mvis"))
        return false;

    const AppleEventDescList *items = event.DescListParam(QStringLiteral("----"));
    if (!items || items->items().empty() || !mConnection.isConnected())
        return false;
    QStringList uris;
    for (const QByteArray &path : items->items())
        uris << FolderItem(path).URLPath();

    call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    call << uris << QString();
    return true;
}

bool FileManagerTransport::send(const AppleEvent &event)
{
    QDBusMessage call;
    bool answer = false;
    if (!revealCall(event, call, answer))
        return answer;
    const int waitMs = std::clamp(event.Timeout * 1000, kMinWaitMs, kMaxWaitMs);
    const QDBusMessage reply = mConnection.call(call, QDBus::Block, waitMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void FileManagerTransport::sendAsync(const AppleEvent &event, QObject *context,
                                     std::function<void(bool)> done)
{
    QDBusMessage call;
    bool answer = false;
    if (!revealCall(event, call, answer)) {
        done(answer);
        return;
    }
    const int waitMs = std::max(event.Timeout * 1000, kAsyncWaitMs);
    // The watcher lives until the reply, an error or the time-out arrives;
    // with no context it outlives every window.
    auto *watcher = new QDBusPendingCallWatcher(mConnection.asyncCall(call, waitMs));
    const QPointer<QObject> owner(context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, owner, hasOwner = context != nullptr, done = std::move(done)] {
                         watcher->deleteLater();
                         if (!hasOwner || owner)
                             done(!watcher->isError());
                     });
}

} // namespace appleevents
