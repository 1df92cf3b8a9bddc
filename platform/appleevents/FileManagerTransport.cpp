#include "FileManagerTransport.h"

#include "framework/FolderItem.h"

#include <QDBusMessage>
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

} // namespace

FileManagerTransport::FileManagerTransport() : mConnection(QDBusConnection::sessionBus()) {}

FileManagerTransport::FileManagerTransport(const QDBusConnection &connection)
    : mConnection(connection)
{
}

bool FileManagerTransport::send(const AppleEvent &event)
{
    if (event.Target() != kFinder || event.EventClass() != QLatin1String("misc"))
        return false;
    if (event.EventID() == QLatin1String("actv"))
        return true;
    if (event.EventID() != QLatin1String("mvis"))
        return false;

    const AppleEventDescList *items = event.DescListParam(QStringLiteral("----"));
    if (!items || items->items().empty() || !mConnection.isConnected())
        return false;
    QStringList uris;
    for (const QByteArray &path : items->items())
        uris << FolderItem(path).URLPath();

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    call << uris << QString();
    const int waitMs = std::clamp(event.Timeout * 1000, kMinWaitMs, kMaxWaitMs);
    const QDBusMessage reply = mConnection.call(call, QDBus::Block, waitMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace appleevents
