// The reveal event over a private session bus: with a file manager service
// the items arrive as file URLs; without one the send fails at once.
#include "appleevents/AppleEvent.h"
#include "appleevents/FileManagerTransport.h"
#include "framework/FolderItem.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown()
    {
        const std::lock_guard guard(mLock);
        return mShown;
    }

public slots:
    void ShowItems(const QStringList &uris, const QString &)
    {
        const std::lock_guard guard(mLock);
        mShown += uris;
    }

private:
    std::mutex mLock;
    QStringList mShown;
};

// A file manager that refuses every reveal with an error reply.
class RefusingFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
    void ShowItems(const QStringList &, const QString &)
    {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
    }
};

// A file manager that answers a reveal only after longer than a blocking
// send of a one-second event waits (as one that the call itself starts).
class SlowFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
    void ShowItems(const QStringList &, const QString &)
    {
        setDelayedReply(true);
        QTimer::singleShot(
            1500, this, [reply = message().createReply(), bus = connection()] { bus.send(reply); });
    }
};

class FileManagerBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        TARVELO_NEEDS(daemon.waitForStarted(waits::kBackstopSeconds * 1000) &&
                          daemon.waitForReadyRead(waits::kBackstopSeconds * 1000),
                      "no dbus-daemon");
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("service");
        daemon.kill();
        daemon.waitForFinished(waits::kBackstopSeconds * 1000);
    }

    std::unique_ptr<AppleEvent> reveal(const QByteArray &path)
    {
        auto event = NewAppleEvent("misc", "mvis", "MACS");
        AppleEventDescList list;
        list.AppendFolderItem(FolderItem(path));
        event->setDescListParam("----", list);
        event->Timeout = 1;
        return event;
    }

    // The answer of an asynchronous send, once it came.
    static std::optional<bool> sentAsync(appleevents::Transport &transport, const AppleEvent &event)
    {
        std::optional<bool> answer;
        transport.sendAsync(event, nullptr, [&answer](bool taken) { answer = taken; });
        EXPECT_TRUE(waits::until([&answer] { return answer.has_value(); }));
        return answer;
    }

    QProcess daemon;
    QString address;
};

TEST_F(FileManagerBusTest, ShowItemsReceivesTheFileURL)
{
    QThread serviceThread;
    FakeFileManager fake;
    fake.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection service = QDBusConnection::connectToBus(address, "service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    appleevents::FileManagerTransport transport(QDBusConnection::connectToBus(address, "client"));
    EXPECT_TRUE(transport.send(*reveal("/tmp/a b")));
    EXPECT_EQ(fake.shown(), QStringList({"file:///tmp/a%20b"}));
    EXPECT_EQ(sentAsync(transport, *reveal("/tmp/c")), std::optional<bool>(true));
    EXPECT_EQ(fake.shown(), QStringList({"file:///tmp/a%20b", "file:///tmp/c"}));

    service.unregisterObject("/org/freedesktop/FileManager1");
    serviceThread.quit();
    serviceThread.wait();
}

// An error reply is a failed send, waited for or not.
TEST_F(FileManagerBusTest, RefusedRevealIsAFailedSend)
{
    QThread serviceThread;
    RefusingFileManager refusing;
    refusing.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection service = QDBusConnection::connectToBus(address, "service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &refusing,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    appleevents::FileManagerTransport transport(QDBusConnection::connectToBus(address, "client"));
    EXPECT_FALSE(transport.send(*reveal("/tmp")));
    EXPECT_EQ(sentAsync(transport, *reveal("/tmp")), std::optional<bool>(false));

    service.unregisterObject("/org/freedesktop/FileManager1");
    serviceThread.quit();
    serviceThread.wait();
}

// Waiting without blocking, the send takes an answer that comes after a
// blocking send of the same event gave up: the reveal is not taken for a
// failure (and followed by the fallback) while the file manager shows it.
TEST_F(FileManagerBusTest, AnAsynchronousSendWaitsForASlowAnswer)
{
    QThread serviceThread;
    SlowFileManager slow;
    slow.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection service = QDBusConnection::connectToBus(address, "service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &slow,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    appleevents::FileManagerTransport transport(QDBusConnection::connectToBus(address, "client"));
    EXPECT_EQ(sentAsync(transport, *reveal("/tmp")), std::optional<bool>(true));

    service.unregisterObject("/org/freedesktop/FileManager1");
    serviceThread.quit();
    serviceThread.wait();
}

TEST_F(FileManagerBusTest, MissingServiceIsAFailedSend)
{
    appleevents::FileManagerTransport transport(QDBusConnection::connectToBus(address, "client"));
    EXPECT_FALSE(transport.send(*reveal("/tmp")));
    EXPECT_EQ(sentAsync(transport, *reveal("/tmp")), std::optional<bool>(false));
}

} // namespace

#include "FileManagerBusTest.moc"
