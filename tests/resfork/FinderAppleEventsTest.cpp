// Revealing in the file browser: which events are sent, the desktop's
// opener when no file manager takes them, and the D-Bus transport's
// behaviour without a bus. The opener is a recorder, never the real one.
#include "resfork/FinderAppleEvents.h"
#include "appleevents/AppleEvent.h"
#include "appleevents/FileManagerTransport.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct Sent {
    QString eventClass;
    QString eventID;
    QString target;
    int timeout;
    std::vector<QByteArray> items;
};

class Recorder : public appleevents::Transport {
public:
    bool send(const AppleEvent &event) override
    {
        Sent s{event.EventClass(), event.EventID(), event.Target(), event.Timeout, {}};
        if (const AppleEventDescList *list = event.DescListParam("----"))
            s.items = list->items();
        sent.push_back(s);
        return event.EventID() == "mvis" ? revealSucceeds : true;
    }
    bool revealSucceeds = true;
    std::vector<Sent> sent;
};

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &u) { urls << u; }
};

class FinderAppleEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appleevents::setTransport(recorder);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    }
    void TearDown() override
    {
        appleevents::setTransport(nullptr);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    UrlCatcher opener;
    FolderItemPtr file = FolderItem::fromNativePath("/tmp/some file");
};

TEST_F(FinderAppleEventsTest, RevealThenBringToFront)
{
    FinderAppleEvents::RevealItemInFinder(file, true);
    ASSERT_EQ(recorder->sent.size(), 2u);
    const Sent &reveal = recorder->sent[0];
    EXPECT_EQ(reveal.eventClass, "misc");
    EXPECT_EQ(reveal.eventID, "mvis");
    EXPECT_EQ(reveal.target, "MACS");
    EXPECT_EQ(reveal.timeout, 1);
    ASSERT_EQ(reveal.items.size(), 1u);
    EXPECT_EQ(reveal.items[0], "/tmp/some file");
    const Sent &front = recorder->sent[1];
    EXPECT_EQ(front.eventID, "actv");
    EXPECT_EQ(front.timeout, 0);
    EXPECT_TRUE(front.items.empty());
}

TEST_F(FinderAppleEventsTest, OnlyRevealWithoutBringToFront)
{
    FinderAppleEvents::RevealItemInFinder(file, false);
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].eventID, "mvis");
}

// A reveal that no file manager takes (none answers on the bus) is not
// followed by the front event: the desktop's opener shows the file's folder
// instead. Where no opener can be started either, the reveal fails.
TEST_F(FinderAppleEventsTest, FailedRevealOpensTheFolderInstead)
{
    struct Case {
        bool revealTaken;
        bool openerFound;
        bool revealed;
        QStringList opened; // the folders the opener was given
    };
    for (const Case &c : {Case{true, true, true, {}}, Case{false, true, true, {"/tmp"}},
                          Case{false, false, false, {}}}) {
        SCOPED_TRACE(testing::Message()
                     << "taken " << c.revealTaken << " opener " << c.openerFound);
        recorder->sent.clear();
        recorder->revealSucceeds = c.revealTaken;
        opener.urls.clear();
        QTemporaryDir nowhere;
        const QByteArray searchPath = qgetenv("PATH");
        if (!c.openerFound) {
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
            qputenv("PATH", QFile::encodeName(nowhere.path()));
        }
        EXPECT_EQ(FinderAppleEvents::RevealItemInFinder(file, true), c.revealed);
        qputenv("PATH", searchPath);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        EXPECT_EQ(recorder->sent.size(), c.revealTaken ? 2u : 1u);
        QStringList opened;
        for (const QUrl &u : opener.urls)
            opened << QDir::cleanPath(u.toLocalFile());
        EXPECT_EQ(opened, c.opened);
    }
}

TEST_F(FinderAppleEventsTest, NoFileNoEvent)
{
    EXPECT_FALSE(FinderAppleEvents::RevealItemInFinder(nullptr, true));
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_TRUE(opener.urls.isEmpty());
    EXPECT_FALSE(FinderAppleEvents::sendItemAE("misc", "mvisx", "MACS", file));
    EXPECT_TRUE(recorder->sent.empty()) << "an event that cannot be made is not sent";
}

TEST(FileManagerTransport, NoBusIsAFailedSend)
{
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    appleevents::FileManagerTransport transport(none);
    auto event = NewAppleEvent("misc", "mvis", "MACS");
    AppleEventDescList list;
    list.AppendFolderItem(FolderItem("/tmp"));
    event->setDescListParam("----", list);
    event->Timeout = 1;
    EXPECT_FALSE(transport.send(*event));

    EXPECT_TRUE(transport.send(*NewAppleEvent("misc", "actv", "MACS")))
        << "activating succeeds without effect";
    EXPECT_FALSE(transport.send(*NewAppleEvent("misc", "mvis", "ttxt")));
    QDBusConnection::disconnectFromBus("none");
}

} // namespace

#include "FinderAppleEventsTest.moc"
