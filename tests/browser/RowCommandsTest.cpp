// The browser window's row commands: the File menu's handlers and enabling,
// the list's double-click, contextual menu and Space key, and the Quick
// Look panel's calls on its owner. Nothing is launched or revealed for
// real: the desktop's opener (or a stand-in of it on the search path), the
// Apple-event transport and the beep, message box, menu, Resource Browser
// and Quick Look seams record.
#include "BrowserTestSupport.h"
#include "appleevents/AppleEvent.h"
#include "browser/BusyWheel.h"
#include "browser/QuickLookPanel.h"
#include "browser/RowCommandServices.h"
#include "forks/ForkStore.h"
#include "framework/DesktopOpener.h"
#include "framework/MenuDispatcher.h"
#include "hexview/RsrcWin.h"
#include "platform/carbon/ResourceForkFixture.h"
#include "resfork/Helpers.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace browsertest;

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &u) { urls << u; }
};

class RevealRecorder : public appleevents::Transport {
public:
    bool send(const AppleEvent &event) override
    {
        if (event.EventID() == "mvis")
            if (const AppleEventDescList *list = event.DescListParam("----"))
                for (const QByteArray &p : list->items())
                    revealed << p;
        return taken;
    }
    QList<QByteArray> revealed;
    bool taken = true; // false: no file manager answers
};

// What the commands did, as one readable record.
struct Effects {
    int beeps = 0;
    QStringList messages;
    QList<QByteArray> opened, revealed, rsrcBrowsers, quickLooked;
};

// A double-click as a mouse sends it: press, release, double-click,
// release, all with the same modifiers held.
void doubleClick(QWidget *target, Qt::KeyboardModifiers mods, const QPoint &at)
{
    QTest::mousePress(target, Qt::LeftButton, mods, at);
    QTest::mouseRelease(target, Qt::LeftButton, mods, at);
    QTest::mouseDClick(target, Qt::LeftButton, mods, at);
    QTest::mouseRelease(target, Qt::LeftButton, mods, at);
}

// Items of a contextual menu as "caption:tag", separators as "-".
QStringList itemsOf(const QMenu &menu)
{
    QStringList items;
    for (const QAction *a : menu.actions())
        items << (a->isSeparator() ? QStringLiteral("-")
                                   : a->text() + QLatin1Char(':') + a->data().toString());
    return items;
}

class RowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace S = RowCommandServices;
        S::beepHandler() = [this] { ++beeps; };
        Helpers::setDialogRunner([this](QMessageBox &box, QWidget *) -> QAbstractButton * {
            messages << box.text();
            explanations << box.informativeText();
            return nullptr;
        });
        S::resourceBrowserHandler() = [this](const FolderItemPtr &f) {
            rsrcBrowsers << f->NativePath();
        };
        S::quickLookAvailableHandler() = [this] { return quickLookAvailable; };
        S::quickLookShowHandler() = [this](std::vector<FolderItemPtr> files, QWidget *owner) {
            EXPECT_EQ(owner, w.get());
            QByteArray joined;
            for (const FolderItemPtr &f : files)
                joined += (joined.isEmpty() ? "" : "|") + f->NativePath();
            quickLooked << joined;
        };
        appleevents::setTransport(recorder);
        recordOpens();

        writeFile(dir.filePath("plain"));
        writeFile(dir.filePath("forked"));
        ASSERT_EQ(forks::writeResourceFork(path("forked"),
                                           rsrcfixture::fork({{"TEXT", {{128, {}, "hi"}}}})),
                  forks::Status::Ok);
        // Rows 0 and 1 can be updated, row 2 not.
        list({ResultSpec(path("plain")).canUpdate(), ResultSpec(path("forked")).canUpdate(),
              ResultSpec(path("missing"))});
    }

    void TearDown() override
    {
        namespace S = RowCommandServices;
        S::beepHandler() = nullptr;
        Helpers::setDialogRunner(nullptr);
        S::resourceBrowserHandler() = nullptr;
        S::quickLookAvailableHandler() = nullptr;
        S::quickLookShowHandler() = nullptr;
        S::popupHandler() = nullptr;
        appleevents::setTransport(nullptr);
        desktopopener::handler() = nullptr;
    }

    // The desktop's opener replaced by one that records the URL and opens.
    void recordOpens()
    {
        desktopopener::handler() = [this](const QUrl &url, desktopopener::Done done) {
            urls.open(url);
            done(true);
        };
    }

    // Waits until the user has been told `count` things in all.
    bool waitForMessages(qsizetype count) const
    {
        return waits::until([&] { return messages.size() >= count; });
    }

    QByteArray path(const char *name) const { return QFile::encodeName(dir.filePath(name)); }

    // Lists the results after an ended run, as the result timer would.
    void list(const std::vector<ResultSpec> &specs)
    {
        w->AddFileForProcessing(FolderItem::fromNativePath(QFile::encodeName(empty.path())), -1,
                                false);
        ASSERT_TRUE(waitForRunEnd(w.get()));
        std::vector<ProcessingResultPtr> results;
        for (const ResultSpec &s : specs)
            results.push_back(result(s));
        w->appendResultsForTesting(std::move(results));
        listAppended(w.get());
        ASSERT_EQ(w->lb->ListCount(), static_cast<int>(specs.size()));
    }

    Effects effects() const
    {
        Effects e{beeps, messages, {}, recorder->revealed, rsrcBrowsers, quickLooked};
        for (const QUrl &u : urls.urls)
            e.opened << QFile::encodeName(u.toLocalFile());
        return e;
    }

    // A contextual click at the middle of a row (or below the rows for -1),
    // answered by choosing the item with the tag (none: the menu is
    // dismissed). Returns the items shown (empty: no menu).
    QStringList contextClick(int row, const QString &chooseTag = {})
    {
        QStringList shown;
        RowCommandServices::popupHandler() = [&](QMenu &menu, const QPoint &) -> QAction * {
            shown = itemsOf(menu);
            for (QAction *a : menu.actions())
                if (!chooseTag.isEmpty() && a->data().toString() == chooseTag)
                    return a;
            return nullptr;
        };
        const int y = row >= 0 ? w->lb->rowViewportPosition(row) + w->lb->rowHeight(row) / 2
                               : w->lb->viewport()->height() - 2;
        const QPoint at(20, y);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->lb->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(w->lb->viewport(), &event);
        return shown;
    }

    QTemporaryDir dir, empty;
    Window w;
    int beeps = 0;
    QStringList messages, explanations;
    QList<QByteArray> rsrcBrowsers, quickLooked;
    std::shared_ptr<RevealRecorder> recorder = std::make_shared<RevealRecorder>();
    UrlCatcher urls;
    bool quickLookAvailable = true;
};

// ---- File menu ----

TEST_F(RowCommands, FileMenuEnablingFollowsTheSelectedRow)
{
    const QStringList rowItems = {"FileOpen", "FileRevealinFinder", "FileQuickLook",
                                  "FileShowResources"};
    struct Case {
        int selected;
        bool busy;
        bool rowItemsOn;
        bool updateNowOn;
    };
    w->lb->setFocus();
    for (const Case &c : {Case{-1, false, false, false}, Case{2, false, true, false},
                          Case{0, false, true, true}, Case{0, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "row " << c.selected << " busy " << c.busy);
        w->lb->setListIndex(c.selected);
        w->busyWheel->setVisible(c.busy);
        MenuDispatcher::instance().updateEnabling();
        for (const QString &name : rowItems)
            EXPECT_EQ(MenuDispatcher::instance().item(name)->isEnabled(), c.rowItemsOn)
                << name.toStdString();
        EXPECT_EQ(MenuDispatcher::instance().item("FileUpdateNow")->isEnabled(), c.updateNowOn);
        EXPECT_TRUE(MenuDispatcher::instance().item("FileClose")->isEnabled());
        // The list copies its rows; nothing in it undoes, pastes or selects
        // more than one row.
        EXPECT_TRUE(MenuDispatcher::instance().item("EditCopy")->isEnabled());
        for (const char *name : {"EditUndo", "EditCut", "EditPaste", "EditClear", "EditSelectAll"})
            EXPECT_FALSE(MenuDispatcher::instance().item(name)->isEnabled()) << name;
    }
}

TEST_F(RowCommands, FileMenuCommandsActOnTheSelectedRowOrBeep)
{
    struct Case {
        const char *item;
        bool (MainWin::*handler)();
    };
    const std::vector<Case> cases = {
        {"FileOpen", &MainWin::_FileOpen_Action},
        {"FileRevealinFinder", &MainWin::_FileRevealinFinder_Action},
        {"FileQuickLook", &MainWin::_FileQuickLook_Action},
        {"FileShowResources", &MainWin::_FileShowResources_Action},
    };
    // No row selected: each handler beeps once, does nothing else, and
    // answers false.
    w->lb->setListIndex(-1);
    for (const Case &c : cases)
        EXPECT_FALSE((w.get()->*c.handler)()) << c.item;
    Effects e = effects();
    EXPECT_EQ(e.beeps, 4);
    EXPECT_TRUE(e.opened.isEmpty() && e.revealed.isEmpty() && e.rsrcBrowsers.isEmpty() &&
                e.quickLooked.isEmpty());

    // Row 1 selected: the menu items (through the dispatcher, as a shortcut
    // or a click would run them) act on its file.
    w->lb->setListIndex(1);
    w->lb->setFocus();
    MenuDispatcher::instance().updateEnabling();
    for (const Case &c : cases)
        EXPECT_FALSE(MenuDispatcher::instance().dispatch(c.item)) << c.item;
    e = effects();
    EXPECT_EQ(e.beeps, 4);
    EXPECT_EQ(e.opened, QList<QByteArray>{path("forked")});
    EXPECT_EQ(e.revealed, QList<QByteArray>{path("forked")});
    EXPECT_EQ(e.quickLooked, QList<QByteArray>{path("forked")});
    EXPECT_EQ(e.rsrcBrowsers, QList<QByteArray>{path("forked")});
}

TEST_F(RowCommands, ShortcutsFollowTheEnabling)
{
    w->lb->setFocus();
    w->lb->setListIndex(-1);
    QTest::keyClick(w->lb, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(effects().opened.isEmpty());
    EXPECT_EQ(beeps, 0); // disabled: the command never ran

    w->lb->setListIndex(0);
    QTest::keyClick(w->lb, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(w->lb, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(effects().opened, QList<QByteArray>{path("plain")});
    EXPECT_EQ(effects().revealed, QList<QByteArray>{path("plain")});

    // Show Resources, the shortcut for what Alt-double-click asks only
    // where the window manager leaves Alt-clicks alone; and Quick Look.
    w->lb->setListIndex(1);
    QTest::keyClick(w->lb, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(w->lb, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(effects().rsrcBrowsers, QList<QByteArray>{path("forked")});
    EXPECT_EQ(effects().quickLooked, QList<QByteArray>{path("forked")});
}

// Open tells the user, as Show "Read Me" does, when no application could be
// started for the file: here no desktop opener can be found at all.
// So does Reveal when no file manager answers and the opener that would
// show the file's folder cannot be started either.
TEST_F(RowCommands, OpenSaysWhenNoApplicationCouldBeStarted)
{
    desktopopener::handler() = nullptr;
    QTemporaryDir nowhere;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(nowhere.path()));
    const QPoint at(20, w->lb->rowViewportPosition(1) + 3);
    doubleClick(w->lb->viewport(), Qt::NoModifier, at);
    w->lb->setListIndex(0);
    w->_FileOpen_Action();
    recorder->taken = false;
    w->_FileRevealinFinder_Action();
    EXPECT_TRUE(waitForMessages(3));
    qputenv("PATH", path);
    const QString folder = QFileInfo(dir.path()).fileName();
    messages.sort();
    EXPECT_EQ(messages,
              QStringList({"The document \u201Cforked\u201D could not be opened.",
                           "The document \u201Cplain\u201D could not be opened.",
                           "The folder \u201C" + folder + "\u201D could not be opened."}));
    EXPECT_EQ(explanations, QStringList(3, "No application could be started to open it."));
    EXPECT_EQ(beeps, 0);
}

// The desktop's opener starts, finds no application for the file and exits
// with a failure status (as xdg-open does in a session without a desktop):
// Open and Reveal say so once it has ended, while the window goes on; an
// opener that succeeds is not reported.
TEST_F(RowCommands, OpenAndRevealSayWhenTheOpenerFails)
{
    desktopopener::handler() = nullptr;
    recorder->taken = false;
    QTemporaryDir bin;
    const QString log = bin.filePath("opened");
    const QString folder = QFileInfo(dir.path()).fileName();
    struct Case {
        int status;
        QStringList messages;
    };
    const Case cases[] = {
        {3,
         {"The document \u201Cplain\u201D could not be opened.",
          "The folder \u201C" + folder + "\u201D could not be opened."}},
        {0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        messages.clear();
        QFile::remove(log);
        // Records its argument, then exits with the case's status.
        writeFile(bin.filePath("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                QFile::encodeName(log) + "'\nexit " +
                                                QByteArray::number(c.status) + "\n");
        ASSERT_TRUE(QFile::setPermissions(bin.filePath("xdg-open"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray searchPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        w->lb->setListIndex(0);
        w->_FileOpen_Action();
        w->_FileRevealinFinder_Action();
        auto openerLines = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QByteArrayList();
        };
        EXPECT_TRUE(waits::until([&] { return openerLines().size() > 2; }));
        // Then one more opener, whose end comes after the window's two have
        // ended and been heard of.
        bool sentinelEnded = false;
        desktopopener::open(QUrl(QStringLiteral("file:///sentinel")), nullptr,
                            [&](bool) { sentinelEnded = true; });
        qputenv("PATH", searchPath);
        EXPECT_TRUE(waits::until([&] { return sentinelEnded; }));
        EXPECT_TRUE(waitForMessages(c.messages.size()));
        // The two openers run side by side: either may record first.
        QByteArrayList lines = openerLines();
        ASSERT_EQ(lines.size(), 4);
        lines = lines.mid(0, 2);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines,
                  QByteArrayList({QUrl::fromLocalFile(dir.path()).toEncoded() + "/",
                                  FolderItem::fromNativePath(path("plain"))->URLPath().toUtf8()}));
        messages.sort();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(recorder->revealed.size(), 1);
        recorder->revealed.clear();
    }
    EXPECT_EQ(beeps, 0);
}

// A file removed after it was listed is not handed to the desktop's opener,
// which would start and say nothing (or, when none can be started, give the
// wrong reason): Open says that the file is gone, as Show "Read Me" does.
// A link left pointing nowhere is gone in the same way for the opener.
// Show Resources, Quick Look, Reveal and Update Now say the same and show
// or queue nothing.
TEST_F(RowCommands, RowCommandsSayWhenTheFileWentAway)
{
    const QByteArray plain = path("plain");
    struct Case {
        const char *name;
        bool linkLeft;
        bool openerFound;
    };
    for (const Case &c :
         {Case{"removed, opener found", false, true}, Case{"removed, no opener", false, false},
          Case{"link to a removed file, opener found", true, true},
          Case{"link to a removed file, no opener", true, false}}) {
        SCOPED_TRACE(c.name);
        messages.clear();
        explanations.clear();
        urls.urls.clear();
        ::unlink(plain.constData());
        if (c.linkLeft) {
            ASSERT_EQ(::symlink("removed-target", plain.constData()), 0);
        }
        QTemporaryDir nowhere;
        const QByteArray searchPath = qgetenv("PATH");
        if (!c.openerFound) {
            desktopopener::handler() = nullptr;
            qputenv("PATH", QFile::encodeName(nowhere.path()));
        }
        w->lb->setListIndex(0);
        w->_FileOpen_Action();
        w->_FileShowResources_Action();
        w->_FileQuickLook_Action();
        w->_FileRevealinFinder_Action();
        w->_FileUpdateNow_Action();
        qputenv("PATH", searchPath);
        recordOpens();
        const Effects e = effects();
        EXPECT_TRUE(e.opened.isEmpty());
        EXPECT_TRUE(e.rsrcBrowsers.isEmpty());
        EXPECT_TRUE(e.quickLooked.isEmpty());
        EXPECT_TRUE(e.revealed.isEmpty());
        EXPECT_EQ(w->queuedFlags(FolderItem::fromNativePath(plain)->URLPath()), -1);
        EXPECT_EQ(messages, QStringList(5, "The document \u201Cplain\u201D could not be opened."));
        EXPECT_EQ(explanations, QStringList(5, "The file does not exist."));
        EXPECT_EQ(beeps, 0);
    }
}

TEST_F(RowCommands, ShowResourcesNeedsAResourceFork)
{
    w->lb->setListIndex(0); // "plain" has no fork
    w->_FileShowResources_Action();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(messages, QStringList{"The file has no resource fork"});
    EXPECT_TRUE(rsrcBrowsers.isEmpty());

    // Every request opens one more browser, also for the same file.
    w->lb->setListIndex(1);
    w->_FileShowResources_Action();
    w->_FileShowResources_Action();
    EXPECT_EQ(rsrcBrowsers, QList<QByteArray>({path("forked"), path("forked")}));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(messages.size(), 1);
}

// Reading the companion runs out of memory (2 MiB of entries under a
// tighter cap): the window says so and goes on.
TEST_F(RowCommands, ShowResourcesSaysWhenTheCompanionCannotBeRead)
{
    writeFile(dir.filePath("big"));
    ASSERT_TRUE(fixture::writeCostlyCompanion(path("._big")));
    w->appendResultsForTesting({result(ResultSpec(path("big")))});
    listAppended(w.get());
    ASSERT_EQ(w->lb->ListCount(), 4);
    w->lb->setListIndex(3);
    const int status = childprocess::run([&] {
        if (!childprocess::limitAddressSpaceToHeadroom(1 << 20))
            return 90;
        {
            // The companion's 2 MiB of entries cannot be had, the message can.
            const childprocess::HeapTaken taken;
            w->_FileShowResources_Action();
        }
        return messages == QStringList{"Failed to read resources of big"} && beeps == 1 &&
                       rsrcBrowsers.isEmpty()
                   ? 0
                   : 1;
    });
    if (status == 90)
        TARVELO_NEEDS_BUILD(!childprocess::kSanitized,
                            "the sanitizers cannot cap the address space");
    EXPECT_EQ(status, 0) << "1: not said, -1 or 125: the exception left the window";
}

TEST_F(RowCommands, ShowResourcesOpensOneMoreResourceBrowserEachTime)
{
    RowCommandServices::resourceBrowserHandler() = nullptr;
    auto browsers = [] {
        QList<RsrcWin *> found;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<RsrcWin *>(top))
                found << b;
        return found;
    };
    w->lb->setListIndex(1);
    w->_FileShowResources_Action();
    w->_FileShowResources_Action();
    const QList<RsrcWin *> opened = browsers();
    ASSERT_EQ(opened.size(), 2);
    for (RsrcWin *b : opened) {
        EXPECT_TRUE(b->isVisible());
        ASSERT_EQ(b->ListBox1()->topLevelItemCount(), 1);
        EXPECT_EQ(b->ListBox1()->topLevelItem(0)->text(0), "TEXT");
        delete b;
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(RowCommands, QuickLookUsesTheOnePanelThatClosesWithAnyBrowserWindow)
{
    RowCommandServices::quickLookShowHandler() = nullptr;
    RowCommandServices::quickLookAvailableHandler() = nullptr;
    w->lb->setListIndex(0);
    w->_FileQuickLook_Action();
    w->lb->setListIndex(1);
    w->_FileQuickLook_Action();
    QuickLookPanel *panel = QuickLookPanel::current();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->ownerWindow(), w.get());
    ASSERT_TRUE(panel->currentPreviewItem());
    EXPECT_EQ(panel->currentPreviewItem()->NativePath(), path("forked"));

    // Another browser window closing closes the panel too.
    QPointer<MainWin> other = new MainWin;
    other->show();
    other->close();
    EXPECT_EQ(QuickLookPanel::current(), nullptr);
    EXPECT_TRUE(waits::promptly([&] { return other.isNull(); }));
}

// ---- Double-click ----

TEST_F(RowCommands, DoubleClickChoosesTheCommandByModifier)
{
    struct Case {
        Qt::KeyboardModifiers mods;
        QList<QByteArray> Effects::*what;
    };
    const std::vector<Case> cases = {
        {Qt::NoModifier, &Effects::opened},
        {Qt::ControlModifier, &Effects::revealed},
        {Qt::AltModifier, &Effects::rsrcBrowsers},
        {Qt::AltModifier | Qt::ControlModifier, &Effects::rsrcBrowsers},
    };
    for (const Case &c : cases) {
        const qsizetype before = (effects().*c.what).size();
        const QPoint at(20, w->lb->rowViewportPosition(1) + 3);
        doubleClick(w->lb->viewport(), c.mods, at);
        ASSERT_EQ((effects().*c.what).size(), before + 1) << int(c.mods);
        EXPECT_EQ((effects().*c.what).last(), path("forked"));
        EXPECT_EQ(w->lb->ListIndex(), 1);
    }
    const Effects e = effects();
    EXPECT_EQ(e.opened.size() + e.revealed.size() + e.rsrcBrowsers.size(), 4);
    EXPECT_EQ(e.beeps, 0);
}

TEST_F(RowCommands, CtrlDoubleClickOnTheSelectedRowRevealsIt)
{
    const QPoint at(20, w->lb->rowViewportPosition(1) + 3);
    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(w->lb->ListIndex(), 1);

    // The first click of the double-click unselects the row, as a single
    // Ctrl-click does; the double-click selects it again and reveals it.
    doubleClick(w->lb->viewport(), Qt::ControlModifier, at);
    EXPECT_EQ(w->lb->ListIndex(), 1);
    EXPECT_EQ(effects().revealed, QList<QByteArray>{path("forked")});
    EXPECT_EQ(beeps, 0);

    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_EQ(w->lb->ListIndex(), -1);
    EXPECT_EQ(effects().revealed.size(), 1);

    // The same through the window system's side: two presses and releases
    // that Qt itself turns into a double-click.
    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(w->lb->ListIndex(), 1);
    QWindow *window = w->windowHandle();
    const QPoint inWindow = w->lb->viewport()->mapTo(w.get(), at);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::ControlModifier, inWindow);
    EXPECT_EQ(w->lb->ListIndex(), 1);
    EXPECT_EQ(effects().revealed, QList<QByteArray>({path("forked"), path("forked")}));
    EXPECT_EQ(beeps, 0);
}

TEST_F(RowCommands, DoubleClickWithoutASelectedRowBeeps)
{
    w->lb->setListIndex(-1);
    w->lb_DoubleClick(Qt::NoModifier);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(effects().opened.isEmpty());
}

// ---- Contextual menu ----

TEST_F(RowCommands, ContextualMenuItems)
{
    const QStringList rowItems = {"Open:open", "Reveal in Finder:reveal", "Quick Look:quicklook",
                                  "Show Resources:showrsrc"};
    struct Case {
        int row;
        bool busy;
        bool quickLook;
        QStringList items;
    };
    const std::vector<Case> cases = {
        {0, false, true, rowItems + QStringList{"-", "Update now:update"}},
        {0, true, true, rowItems},
        {2, false, true, rowItems},
        {2, false, false, {"Open:open", "Reveal in Finder:reveal", "Show Resources:showrsrc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " busy " << c.busy);
        w->lb->setListIndex(-1);
        w->busyWheel->setVisible(c.busy);
        quickLookAvailable = c.quickLook;
        EXPECT_EQ(contextClick(c.row), c.items);
        EXPECT_EQ(w->lb->ListIndex(), c.row);
        EXPECT_EQ(w->contextMenuTarget(), c.row);
    }
}

TEST_F(RowCommands, ContextualMenuSelectsTheRowUnderThePointerFirst)
{
    // The row under the pointer wins over the selected row, and is selected.
    w->lb->setListIndex(1);
    contextClick(0, "open");
    EXPECT_EQ(effects().opened, QList<QByteArray>{path("plain")});
    EXPECT_EQ(w->lb->ListIndex(), 0);

    // Below the last row, the selected row is the menu's row.
    w->lb->setListIndex(1);
    contextClick(-1, "reveal");
    EXPECT_EQ(effects().revealed, QList<QByteArray>{path("forked")});
    EXPECT_EQ(w->lb->ListIndex(), 1);
    recorder->revealed.clear();

    // Without a selection the row under the pointer becomes selected.
    w->lb->setListIndex(-1);
    contextClick(0, "reveal");
    EXPECT_EQ(effects().revealed, QList<QByteArray>{path("plain")});
    EXPECT_EQ(w->lb->ListIndex(), 0);

    // Below the last row, without a selection: no menu.
    w->lb->setListIndex(-1);
    EXPECT_TRUE(contextClick(-1).isEmpty());
    EXPECT_EQ(w->contextMenuTarget(), -1);
    EXPECT_EQ(beeps, 0);
}

TEST_F(RowCommands, ContextualMenuChoicesRunTheirCommands)
{
    struct Case {
        QString tag;
        QList<QByteArray> Effects::*what;
    };
    for (const Case &c :
         {Case{"open", &Effects::opened}, Case{"reveal", &Effects::revealed},
          Case{"quicklook", &Effects::quickLooked}, Case{"showrsrc", &Effects::rsrcBrowsers}}) {
        w->lb->setListIndex(-1);
        contextClick(1, c.tag);
        EXPECT_EQ(effects().*c.what, QList<QByteArray>{path("forked")}) << c.tag.toStdString();
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(RowCommands, ContextualUpdateQueuesOnlyTheTargetRowWithTheUpdateFlag)
{
    w->updateChk->setChecked(true);
    w->addExtChk->setChecked(true);
    QMenu menu;
    w->lb->setListIndex(-1);
    ASSERT_TRUE(w->lb_ConstructContextualMenu(
        &menu, 20, w->lb->rowViewportPosition(1) + w->lb->rowHeight(1) / 2));
    // The selection changing before the choice does not change the target.
    w->lb->setListIndex(0);
    QAction *update = menu.actions().last();
    ASSERT_EQ(update->data().toString(), "update");
    EXPECT_FALSE(w->lb_ContextualMenuAction(update));
    EXPECT_EQ(w->queuedFlags(FolderItem::fromNativePath(path("forked"))->URLPath()), 1);
    EXPECT_EQ(w->queuedFlags(FolderItem::fromNativePath(path("plain"))->URLPath()), -1);
}

// ---- Keys ----

// Home and End select the first and the last row, as in Qt's own lists,
// from any row or none.
TEST_F(RowCommands, HomeAndEndGoToTheFirstAndLastRow)
{
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    w->lb->setFocus();
    for (const Case &c : {Case{1, Qt::Key_Home, 0}, Case{2, Qt::Key_Home, 0},
                          Case{0, Qt::Key_End, 2}, Case{1, Qt::Key_End, 2}}) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.key);
        w->lb->setListIndex(c.from);
        w->lb->setCurrentIndex(w->lb->model()->index(c.from, 1));
        QTest::keyClick(w->lb, c.key);
        EXPECT_EQ(w->lb->ListIndex(), c.to);
    }
}

TEST_F(RowCommands, SpacePreviewsTheSelectedRow)
{
    // A Ctrl-click on the selected row leaves the keyboard focus on it with
    // no row selected; Space then neither selects nor previews anything.
    w->lb->setFocus();
    const QPoint at(20, w->lb->rowViewportPosition(2) + 3);
    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    ASSERT_EQ(w->lb->ListIndex(), -1);
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(w->lb, Qt::Key_Space);
    EXPECT_EQ(w->lb->ListIndex(), -1);
    EXPECT_TRUE(quickLooked.isEmpty());
    EXPECT_EQ(beeps, 0);

    w->lb->setListIndex(1);
    QTest::keyClick(w->lb, Qt::Key_Space);
    EXPECT_EQ(quickLooked, QList<QByteArray>{path("forked")});

    quickLookAvailable = false;
    QTest::keyClick(w->lb, Qt::Key_Space);
    EXPECT_EQ(quickLooked.size(), 1);
}

// ---- What the Quick Look panel asks of its owner ----

TEST_F(RowCommands, MoveSelectionForQuickLookStopsAtBothEnds)
{
    struct Case {
        int from;
        int64_t key;
        int to;           // selection afterwards
        const char *file; // answered file, nullptr for none
    };
    const std::vector<Case> cases = {
        {-1, 124, 0, "plain"}, {-1, 123, -1, nullptr}, {0, 125, 1, "forked"}, {2, 125, 2, nullptr},
        {2, 124, 2, nullptr},  {2, 126, 1, "forked"},  {1, 123, 0, "plain"},  {0, 126, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        w->lb->setListIndex(c.from);
        const FolderItemPtr f = w->MoveSelectionForQuickLook(c.key);
        EXPECT_EQ(w->lb->ListIndex(), c.to);
        if (c.file) {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->NativePath(), path(c.file));
        } else {
            EXPECT_FALSE(f);
        }
    }
}

TEST_F(RowCommands, OpenSelectedOpensOrBeeps)
{
    w->lb->setListIndex(-1);
    w->OpenSelected();
    EXPECT_EQ(beeps, 1);
    w->lb->setListIndex(0);
    w->OpenSelected();
    EXPECT_EQ(effects().opened, QList<QByteArray>{path("plain")});
}

} // namespace

#include "RowCommandsTest.moc"
