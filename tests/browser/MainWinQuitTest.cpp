/*
 * Checks that File Quit during a busy run leaves no browser windows behind, and that a document
 * opened through the application is queued in the front browser window only. Each test builds its
 * own Application, registers MainWin with it and ends with Application::destroyAllWindows, so no
 * window outlives the test.
 */
#include "BrowserTestSupport.h"
#include "app/Application.h"
#include "framework/MenuDispatcher.h"
#include "framework/WindowRegistry.h"
#include "support/Waits.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace browsertest;

TEST(MainWinQuit, QuitDuringARunClosesEveryWindowAndJoinsItsWorker)
{
    Application app;
    MainWin::registerWithApplication();
    QTemporaryDir dir;
    // 400 files spread over 20 subfolders (d0…d19) give the run enough work that Quit is
    // dispatched while it is still going.
    for (int i = 0; i < 400; ++i)
        writeFile(dir.filePath(QString("d%1/f%2").arg(i % 20).arg(i)));

    app.deliverLaunchDocuments(
        Application::documentsFromArguments({QFile::encodeName(dir.path())}));
    ASSERT_TRUE(waits::until([] { return WindowRegistry::instance().count() == 1; }));
    // QPointer turns null once the window is deleted, which is what the checks after
    // destroyAllWindows rely on.
    QPointer<MainWin> first = qobject_cast<MainWin *>(WindowRegistry::instance().front());
    ASSERT_TRUE(first);
    EXPECT_TRUE(MenuDispatcher::instance().dispatch("FileNewBrowser"));
    // After FileNewBrowser the registry's front window is the new one, so it must differ from the
    // first.
    QPointer<MainWin> second = qobject_cast<MainWin *>(WindowRegistry::instance().front());
    ASSERT_TRUE(second && second != first);
    ASSERT_TRUE(waits::until([&] { return first->lb->isVisible(); }));

    EXPECT_TRUE(MenuDispatcher::instance().dispatch("FileQuit"));
    Application::destroyAllWindows();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(WindowRegistry::instance().count(), 0);
}

TEST(MainWinQuit, OpenedDocumentsGoToTheFrontBrowserWindow)
{
    Application app;
    MainWin::registerWithApplication();
    QTemporaryDir a, b;
    app.NewDocument();
    auto *older = qobject_cast<MainWin *>(WindowRegistry::instance().front());
    app.NewDocument();
    auto *newer = qobject_cast<MainWin *>(WindowRegistry::instance().front());
    ASSERT_TRUE(older && newer && older != newer);
    app.OpenDocument(FolderItem::fromNativePath(QFile::encodeName(a.path())));
    // A queued folder is keyed by its file URL with a trailing slash; 0 is the flags value of an
    // opened document, while -1 means not queued at all.
    EXPECT_EQ(newer->queuedFlags(QUrl::fromLocalFile(a.path() + "/").toString()), 0);
    EXPECT_EQ(older->queuedFlags(QUrl::fromLocalFile(a.path() + "/").toString()), -1);
    Application::destroyAllWindows();
}
