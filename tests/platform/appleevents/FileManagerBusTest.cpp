// The reveal event over a private session bus: with a file manager service
// the items arrive as file URLs; without one the send fails at once.
#include "appleevents/AppleEvent.h"
#include "appleevents/FileManagerTransport.h"
#include "framework/FolderItem.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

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

    service.unregisterObject("/org/freedesktop/FileManager1");
    serviceThread.quit();
    serviceThread.wait();
}

TEST_F(FileManagerBusTest, MissingServiceIsAFailedSend)
{
    appleevents::FileManagerTransport transport(QDBusConnection::connectToBus(address, "client"));
    EXPECT_FALSE(transport.send(*reveal("/tmp")));
}

} // namespace

#include "FileManagerBusTest.moc"
