// Revealing in the file browser: which events are sent, the desktop's
// opener when no file manager takes them, and the D-Bus transport's
// behaviour without a bus. The opener is a recorder, never the real one.
#include "resfork/FinderAppleEvents.h"
#include "appleevents/AppleEvent.h"
#include "appleevents/FileManagerTransport.h"
#include "framework/DesktopOpener.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// One event as the recorder saw it: class, id, target, timeout and the paths from its "----" list,
// if it had one.
struct Sent {
    QString eventClass;
    QString eventID;
    QString target;
    int timeout;
    std::vector<QByteArray> items;
};

// Records every event sent and answers the reveal ("mvis") with revealSucceeds and any other event
// with true.
class Recorder : public appleevents::Transport {
public:
    bool send(const AppleEvent &event) override
    {
        Sent s{event.EventClass(), event.EventID(), event.Target(), event.Timeout, {}};
        // Events without a "----" list record no items.
        if (const AppleEventDescList *list = event.DescListParam("----"))
            s.items = list->items();
        sent.push_back(s);
        return event.EventID() == "mvis" ? revealSucceeds : true;
    }
    bool revealSucceeds = true;
    std::vector<Sent> sent;
};

// The outcome a reveal reports, once it has.
struct Outcome {
    // answers counts calls, so tests can tell no answer, one answer and a duplicate apart.
    int answers = 0;
    bool shown = false;
    FinderAppleEvents::Done done()
    {
        // The callback captures this, so the Outcome must outlive any reveal that may still
        // answer.
        return [this](bool s) {
            ++answers;
            shown = s;
        };
    }
};

class FinderAppleEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every event goes to the recorder, and the opener only logs the URL and reports success;
        // TearDown undoes both.
        appleevents::setTransport(recorder);
        desktopopener::handler() = [this](const QUrl &url, desktopopener::Done done) {
            opened << url;
            done(true);
        };
    }
    void TearDown() override
    {
        // Cleared so that the handler, which captures this fixture, is never called after the
        // fixture is gone.
        appleevents::setTransport(nullptr);
        desktopopener::handler() = nullptr;
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    QList<QUrl> opened;
    FolderItemPtr file = FolderItem::fromNativePath("/tmp/some file");
};

TEST_F(FinderAppleEventsTest, RevealThenBringToFront)
{
    Outcome outcome;
    // The answer has already arrived when the call returns, without any event loop run.
    FinderAppleEvents::RevealItemInFinder(file, true, nullptr, outcome.done());
    EXPECT_EQ(outcome.answers, 1);
    EXPECT_TRUE(outcome.shown);
    ASSERT_EQ(recorder->sent.size(), 2u);
    const Sent &reveal = recorder->sent[0];
    EXPECT_EQ(reveal.eventClass, "misc");
    EXPECT_EQ(reveal.eventID, "mvis");
    EXPECT_EQ(reveal.target, "MACS");
    // The reveal carries timeout 1 and the bring-to-front event 0; the front event has no items.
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
    Outcome outcome;
    FinderAppleEvents::RevealItemInFinder(file, false, nullptr, outcome.done());
    EXPECT_TRUE(outcome.shown);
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
    // Three cases. If the reveal is taken, two events are sent and no folder opens. If it is
    // refused with an opener present, /tmp, the file's folder, is opened and the file still counts
    // as shown. If it is refused with no opener, shown is false.
    for (const Case &c : {Case{true, true, true, {}}, Case{false, true, true, {"/tmp"}},
                          Case{false, false, false, {}}}) {
        SCOPED_TRACE(testing::Message()
                     << "taken " << c.revealTaken << " opener " << c.openerFound);
        recorder->sent.clear();
        recorder->revealSucceeds = c.revealTaken;
        opened.clear();
        QTemporaryDir nowhere;
        const QByteArray searchPath = qgetenv("PATH");
        // With no handler and PATH pointing at an empty folder, no opener program can be found.
        if (!c.openerFound) {
            desktopopener::handler() = nullptr;
            qputenv("PATH", QFile::encodeName(nowhere.path()));
        }
        Outcome outcome;
        FinderAppleEvents::RevealItemInFinder(file, true, nullptr, outcome.done());
        EXPECT_TRUE(waits::until([&] { return outcome.answers > 0; }));
        // PATH is restored right after the wait, before any assertion can leave it changed.
        qputenv("PATH", searchPath);
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.shown, c.revealed);
        // Restores the recording opener, which the last case cleared.
        desktopopener::handler() = [this](const QUrl &url, desktopopener::Done done) {
            opened << url;
            done(true);
        };
        EXPECT_EQ(recorder->sent.size(), c.revealTaken ? 2u : 1u);
        QStringList folders;
        for (const QUrl &u : opened)
            folders << QDir::cleanPath(u.toLocalFile());
        EXPECT_EQ(folders, c.opened);
    }
}

// A window that closes before the answer comes hears nothing of it.
TEST_F(FinderAppleEventsTest, AnswerIsDroppedWhenItsContextIsGone)
{
    recorder->revealSucceeds = false;
    Outcome outcome;
    std::vector<desktopopener::Done> pending;
    // The opener keeps its callback instead of answering, so the test decides when the answer
    // comes.
    desktopopener::handler() = [&](const QUrl &, desktopopener::Done done) {
        pending.push_back(std::move(done));
    };
    auto context = std::make_unique<QObject>();
    FinderAppleEvents::RevealItemInFinder(file, true, context.get(), outcome.done());
    ASSERT_EQ(pending.size(), 1u);
    // Destroys the context before the opener answers; the late answer must not reach outcome.
    context.reset();
    pending.front()(false);
    EXPECT_EQ(outcome.answers, 0);
}

TEST_F(FinderAppleEventsTest, NoFileNoEvent)
{
    Outcome outcome;
    // A null file answers false at once, without sending or opening anything.
    FinderAppleEvents::RevealItemInFinder(nullptr, true, nullptr, outcome.done());
    EXPECT_EQ(outcome.answers, 1);
    EXPECT_FALSE(outcome.shown);
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_TRUE(opened.isEmpty());
    outcome = {};
    // The five-character id "mvisx" cannot be made into an event, so this call also answers false
    // and sends nothing.
    FinderAppleEvents::sendItemAE("misc", "mvisx", "MACS", file, nullptr, outcome.done());
    EXPECT_EQ(outcome.answers, 1);
    EXPECT_FALSE(outcome.shown);
    EXPECT_TRUE(recorder->sent.empty()) << "an event that cannot be made is not sent";
}

TEST(FileManagerTransport, NoBusIsAFailedSend)
{
    // The bus address is a socket path that does not exist, so the connection never connects.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    appleevents::FileManagerTransport transport(none);
    auto event = NewAppleEvent("misc", "mvis", "MACS");
    AppleEventDescList list;
    list.AppendFolderItem(FolderItem("/tmp"));
    event->setDescListParam("----", list);
    event->Timeout = 1;
    // Both the blocking send and the async send report the reveal as not taken.
    EXPECT_FALSE(transport.send(*event));
    int answers = 0;
    bool taken = true;
    transport.sendAsync(*event, nullptr, [&](bool t) {
        ++answers;
        taken = t;
    });
    EXPECT_TRUE(waits::until([&] { return answers > 0; }));
    EXPECT_FALSE(taken);

    // Activating ("actv") reports true even with no bus, while a reveal targeted at "ttxt" rather
    // than "MACS" is refused.
    EXPECT_TRUE(transport.send(*NewAppleEvent("misc", "actv", "MACS")))
        << "activating succeeds without effect";
    EXPECT_FALSE(transport.send(*NewAppleEvent("misc", "mvis", "ttxt")));
    // Releases the named connection, so a later connect under "none" starts afresh.
    QDBusConnection::disconnectFromBus("none");
}

} // namespace
