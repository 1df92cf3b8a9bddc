/*
 * Drives Application through the fixture's hooks, which record what it does. A browser factory
 * creates, shows and keeps a FakeBrowser. A queue hook appends each item's native path to that
 * browser. A URL opener records URLs, and a dialog runner records each message box's text and
 * title and presses its first button. Tests call Application directly or dispatch named commands
 * through MenuDispatcher's singleton, then inspect browsers, opened, messages and titles. Tests
 * that change TARVELO_RESOURCES_DIR or PATH set the saved values back before they end.
 */
#include "app/Application.h"
#include "app/MenuBar1.h"
#include "cf/CFBundle.h"
#include "cf/CFURL.h"
#include "framework/MenuDispatcher.h"
#include "resfork/Helpers.h"
#include "support/Waits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Stands in for the browser window: records what is queued on it.
class FakeBrowser : public QWidget {
public:
    // Native paths the fixture's queue hook added to this window, in arrival order.
    std::vector<QByteArray> queued;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<Application>();
        // The first hook creates browsers and the fixture owns them, so each widget outlives the
        // call and tests can count windows. The second hook queues only on a FakeBrowser and
        // returns false for any other widget.
        app->setBrowserHooks({[this]() -> QWidget * {
                                  auto w = std::make_unique<FakeBrowser>();
                                  w->show();
                                  browsers.push_back(std::move(w));
                                  return browsers.back().get();
                              },
                              [](QWidget *w, const FolderItemPtr &f) {
                                  // dynamic_cast gives null for a widget that is not a
                                  // FakeBrowser, so the hook then reports false and queues
                                  // nothing.
                                  auto *b = dynamic_cast<FakeBrowser *>(w);
                                  if (b)
                                      b->queued.push_back(f->NativePath());
                                  return b != nullptr;
                              }});
        // URLs are recorded and never launched; returning true tells Application the opener
        // started.
        app->setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        // Message boxes are answered at once and recorded.
        Helpers::setDialogRunner([this](QMessageBox &box, QWidget *) -> QAbstractButton * {
            // Text and informative text are joined by one space, the form every expected message
            // string in this file uses.
            messages << box.text() + " " + box.informativeText();
            titles << box.windowTitle();
            // value(0) returns null for a box without buttons instead of indexing out of range.
            return box.buttons().value(0);
        });
    }
    // The runner captures this fixture, so it is cleared before the lists it writes to are
    // destroyed.
    void TearDown() override { Helpers::setDialogRunner(nullptr); }

    static FolderItemPtr item(const char *path) { return FolderItem::fromNativePath(path); }

    // Members are destroyed in reverse order, so app goes before the browser widgets it was
    // handed.
    std::vector<std::unique_ptr<FakeBrowser>> browsers;
    std::unique_ptr<Application> app;
    QList<QUrl> opened;
    QStringList messages, titles;
};

} // namespace

TEST_F(ApplicationTest, OpenDocumentWithNoBrowserMakesOne)
{
    auto about = std::make_unique<QWidget>();
    about->show();
    // An ordinary shown widget is not a browser, so a new browser must be made to take the
    // document.
    app->OpenDocument(item("/tmp/a"));
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->queued, std::vector<QByteArray>({"/tmp/a"}));
}

TEST_F(ApplicationTest, OpenDocumentGoesToFrontBrowserPastOtherWindows)
{
    // Two browsers are opened, and a plain widget is shown after them; the document must still go
    // to the browser created last.
    app->NewDocument();
    app->NewDocument();
    auto other = std::make_unique<QWidget>();
    other->show();
    app->OpenDocument(item("/tmp/b"));
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_TRUE(browsers[0]->queued.empty());
    EXPECT_EQ(browsers[1]->queued, std::vector<QByteArray>({"/tmp/b"}));
}

TEST_F(ApplicationTest, LaunchDocumentsArriveTogetherInOneWindow)
{
    // Delivery is deferred: nothing exists until the event loop runs, and then all three paths
    // land in one window in argument order.
    app->deliverLaunchDocuments({item("/tmp/1"), item("/tmp/2"), item("/tmp/3")});
    EXPECT_TRUE(browsers.empty()); // not before the event loop runs
    QApplication::processEvents();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->queued, std::vector<QByteArray>({"/tmp/1", "/tmp/2", "/tmp/3"}));
}

TEST_F(ApplicationTest, LaunchWithoutDocumentsOpensANewBrowser)
{
    // An empty list still yields exactly one browser, with nothing queued.
    app->deliverLaunchDocuments({});
    QApplication::processEvents();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_TRUE(browsers[0]->queued.empty());
}

TEST_F(ApplicationTest, MenuHandlersAnswerHandled)
{
    MenuDispatcher &d = MenuDispatcher::instance();
    EXPECT_TRUE(d.dispatch("FileNewBrowser"));
    EXPECT_TRUE(d.dispatch("FileNewBrowser"));
    EXPECT_EQ(browsers.size(), 2u);

    // The Read Me file is created empty if absent, so HelpShowReadMe finds it and passes its
    // fromLocalFile URL to the opener.
    const QString resources = qEnvironmentVariable("TARVELO_RESOURCES_DIR");
    QDir().mkpath(resources);
    QFile readMe(resources + "/Read Me.html");
    // exists() short-circuits; otherwise opening for writing creates the file.
    ASSERT_TRUE(readMe.exists() || readMe.open(QIODevice::WriteOnly));
    readMe.close();
    EXPECT_TRUE(d.dispatch("HelpShowReadMe"));
    EXPECT_TRUE(d.dispatch("HelpVisitWebSite"));
    // Both commands went to the opener, in dispatch order.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(resources + "/Read Me.html"));
    EXPECT_EQ(opened[1], Application::WebSite());
}

// Show "Read Me" hands the opener the file's clean URL; when the file is
// missing or the opener cannot start, a message box tells the user.
TEST_F(ApplicationTest, ShowReadMeOpensTheCleanPathOrSaysWhyNot)
{
    QTemporaryDir bundle;
    ASSERT_TRUE(QDir(bundle.path()).mkpath("MacOS"));
    ASSERT_TRUE(QDir(bundle.path()).mkpath("Resources"));
    const QString readMe = bundle.path() + "/Resources/Read Me.html";
    QFile file(readMe);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray resources = qgetenv("TARVELO_RESOURCES_DIR");
    // The variable goes through MacOS/.., while readMe is built without that detour, so the URL
    // check requires the path to be normalised before it reaches the opener.
    qputenv("TARVELO_RESOURCES_DIR", QFile::encodeName(bundle.path()) + "/MacOS/../Resources");

    bool openerWorks = true;
    // Captures openerWorks by reference, so each case can change it before dispatching.
    app->setUrlOpener([&](const QUrl &url) {
        opened << url;
        return openerWorks;
    });
    enum class File { There, Gone, LinkLoop };
    struct Case {
        File file;
        bool openerWorks;
        int opens;
        const char *message;
    };
    // A file that cannot be looked at is not said to be missing.
    const Case cases[] = {
        {File::There, true, 1, nullptr},
        {File::There, false, 1, "No application could be started to open it."},
        {File::Gone, true, 0, "The file does not exist."},
        {File::LinkLoop, true, 0, "Too many levels of symbolic links."},
    };
    // Cases share one file and run in table order: Gone removes it, and LinkLoop then creates a
    // symlink at the same path, which only works once the file is gone.
    for (const Case &c : cases) {
        opened.clear();
        messages.clear();
        openerWorks = c.openerWorks;
        if (c.file == File::Gone) {
            ASSERT_TRUE(QFile::remove(readMe));
        } else if (c.file == File::LinkLoop) {
            // The relative target is the link's own name, so resolving it loops and fails with too
            // many levels of symbolic links.
            ASSERT_EQ(::symlink("Read Me.html", QFile::encodeName(readMe).constData()), 0);
        }
        EXPECT_TRUE(MenuDispatcher::instance().dispatch("HelpShowReadMe"));
        // When the file is gone or loops, the opener is never called; when the file is there it is
        // called even if it then reports failure.
        EXPECT_EQ(opened.size(), c.opens);
        if (c.opens) {
            EXPECT_EQ(opened.value(0), QUrl::fromLocalFile(readMe));
        }
        if (c.message) {
            EXPECT_EQ(
                messages,
                QStringList({QString::fromUtf8(
                                 "The document \u201CRead Me.html\u201D could not be opened. ") +
                             c.message}));
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
    }
    // Puts back the saved value so later tests see the original resources directory.
    qputenv("TARVELO_RESOURCES_DIR", resources);
}

// Visit Web Site tells the user, as Show "Read Me" does, when no
// application could be started for the address.
TEST_F(ApplicationTest, VisitWebSiteSaysWhenNoApplicationCouldBeStarted)
{
    // One pass with an opener that succeeds and one with an opener that fails; the opener reads
    // the loop variable by reference.
    for (const bool openerWorks : {true, false}) {
        SCOPED_TRACE(openerWorks ? "opener works" : "opener cannot start");
        opened.clear();
        messages.clear();
        app->setUrlOpener([&](const QUrl &url) {
            opened << url;
            return openerWorks;
        });
        EXPECT_TRUE(MenuDispatcher::instance().dispatch("HelpVisitWebSite"));
        EXPECT_EQ(opened, QList<QUrl>{Application::WebSite()});
        if (openerWorks) {
            EXPECT_TRUE(messages.isEmpty());
        } else {
            EXPECT_EQ(messages, QStringList{QString::fromUtf8(
                                    "The web site \u201Chttps://www.corvane.com/tarvelo/\u201D "
                                    "could not be opened. No application could be started to "
                                    "open it.")});
        }
    }
}

// The desktop's opener itself (here a stand-in on the search path) starts,
// finds no application and exits with a failure status: Show "Read Me" and
// Visit Web Site say so once it has ended.
TEST_F(ApplicationTest, HelpCommandsSayWhenTheOpenerFails)
{
    QTemporaryDir bundle;
    ASSERT_TRUE(QDir(bundle.path()).mkpath("Resources"));
    QFile readMe(bundle.path() + "/Resources/Read Me.html");
    ASSERT_TRUE(readMe.open(QIODevice::WriteOnly));
    readMe.close();
    const QByteArray resources = qgetenv("TARVELO_RESOURCES_DIR");
    qputenv("TARVELO_RESOURCES_DIR", QFile::encodeName(bundle.path()) + "/Resources");
    QTemporaryDir bin;
    // A script named xdg-open that exits with status 3 is the only program on PATH, so the opener
    // that gets started ends in failure.
    QFile opener(bin.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 3\n");
    opener.close();
    // The script needs owner execute permission to be started at all.
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray searchPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    // nullptr drops the fixture's recording opener, so the default opener is used.
    app->setUrlOpener(nullptr);

    EXPECT_TRUE(MenuDispatcher::instance().dispatch("HelpShowReadMe"));
    EXPECT_TRUE(MenuDispatcher::instance().dispatch("HelpVisitWebSite"));
    // PATH and the resources variable are restored right after dispatching, while the message
    // boxes come only after the started processes end, so they are awaited below.
    qputenv("PATH", searchPath);
    qputenv("TARVELO_RESOURCES_DIR", resources);
    // The two reports arrive in whichever order the processes end, so the list is sorted; "The
    // document" sorts before "The web site".
    EXPECT_TRUE(waits::until([this] { return messages.size() >= 2; }));
    messages.sort();
    EXPECT_EQ(messages, QStringList({QString::fromUtf8("The document \u201CRead Me.html\u201D "
                                                       "could not be opened. No application "
                                                       "could be started to open it."),
                                     QString::fromUtf8("The web site "
                                                       "\u201Chttps://www.corvane.com/tarvelo/"
                                                       "\u201D could not be opened. No "
                                                       "application could be started to open "
                                                       "it.")}));
}

// After start-up a message box names the program as the bundle does, not
// by the executable's name.
TEST_F(ApplicationTest, MessageBoxesAreTitledWithTheBundlesName)
{
    // An opener that always fails forces a message box, whose title is then checked.
    app->setUrlOpener([](const QUrl &) { return false; });
    EXPECT_TRUE(MenuDispatcher::instance().dispatch("HelpVisitWebSite"));
    EXPECT_EQ(titles, QStringList{"Tarvelo"});
}

TEST(ApplicationName, BundleDisplayNameIsTheBundlesName)
{
    QTemporaryDir root;
    // Each bundle is a folder holding Resources/Info.plist, opened through CFBundle from its POSIX
    // path as a directory URL.
    const auto bundleWith = [&](const char *folder, const QByteArray &info) {
        const QString path = root.filePath(folder);
        QDir().mkpath(path + "/Resources");
        QFile file(path + "/Resources/Info.plist");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(info);
        file.close();
        return CFBundle::NewCFBundleFromURL(CFURL::CreateFromPOSIXPath(path, true));
    };
    // The template shipped in the source tree must yield the expected display name.
    QFile shipped(qEnvironmentVariable("TARVELO_SOURCE_DIR") + "/resources/Info.plist.in");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // Wraps dictionary entries in a minimal XML property list.
    const auto plist = [](const QByteArray &entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n";
    };
    EXPECT_EQ(Application::BundleDisplayName(*bundleWith("Shipped.app", shipped.readAll())),
              "Tarvelo");
    // A CFBundleName entry is used as the display name.
    EXPECT_EQ(Application::BundleDisplayName(*bundleWith(
                  "Renamed.app", plist("<key>CFBundleName</key><string>Tarvelo Beta</string>"))),
              "Tarvelo Beta");
    // Without CFBundleName, the name falls back to the same one the shipped file gives.
    EXPECT_EQ(Application::BundleDisplayName(*bundleWith(
                  "Unnamed.app", plist("<key>CFBundleExecutable</key><string>x</string>"))),
              "Tarvelo");
}

// Missing items are left out silently; any that cannot be looked at for
// another reason are left out with a message box that says why.
TEST_F(ApplicationTest, ArgumentsBecomeExistingItemsWithTheirBytes)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    // A name ending in a byte that is not valid UTF-8 on its own, created with creat so the exact
    // bytes reach the file system; the item must keep them.
    const QByteArray odd = base + "/caf\xE9";
    QFile(QFile::decodeName(base + "/plain")).open(QIODevice::WriteOnly);
    ASSERT_EQ(::close(::creat(odd.constData(), 0644)), 0);
    // A symlink to itself, so looking up loop/inside fails with too many levels of symbolic links.
    ASSERT_EQ(::symlink("loop", (base + "/loop").constData()), 0);
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    // Relative arguments resolve against the current directory, so the test moves into base and
    // back.
    ASSERT_EQ(::chdir(base.constData()), 0);
    const auto items = Application::documentsFromArguments(
        {"plain", odd, "missing", "loop/inside", "plain/inside", base + "/"});
    ASSERT_EQ(::chdir(cwd.constData()), 0);
    ::unlink(odd.constData()); // QTemporaryDir cannot name it
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->NativePath(), base + "/plain");
    EXPECT_EQ(items[1]->NativePath(), odd);
    // The trailing slash on the directory argument is removed.
    EXPECT_EQ(items[2]->NativePath(), base);
    EXPECT_EQ(messages, QStringList({QString::fromUtf8("The document \u201Cloop/inside\u201D could "
                                                       "not be opened. Too many levels of "
                                                       "symbolic links."),
                                     QString::fromUtf8("The document \u201Cplain/inside\u201D "
                                                       "could not be opened. Not a directory.")}));
}

TEST_F(ApplicationTest, CtrlNOpensANewBrowserFromAnyWindow)
{
    QWidget other;
    MenuBar1::instance().installOn(&other);
    other.show();
    other.activateWindow();
    // kBackstopSeconds is in seconds; qWaitForWindowActive takes milliseconds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, waits::kBackstopSeconds * 1000));
    // The window is not a browser, yet Ctrl+N through the shared menu bar still creates one
    // through the fixture's factory.
    QTest::keyClick(&other, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(browsers.size(), 1u);
}
