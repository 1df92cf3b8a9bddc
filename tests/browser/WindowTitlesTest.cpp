// Every window keeps the title its own code gives it, after start-up as the
// program runs: the program's name goes onto message boxes only.
#include "BrowserTestSupport.h"
#include "app/AboutWin.h"
#include "app/Application.h"
#include "browser/QuickLookPanel.h"
#include "hexview/HexWin.h"
#include "hexview/RsrcWin.h"
#include "support/TestFiles.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// The title the window system is given for a window. On X11 Qt appends the
// application display name, once one has been set, to each window's own
// title (unless that already ends with it); unset, the display name reads
// back as the application name and nothing is appended.
QString titleShown(const QWidget *window)
{
    const QString own = window->windowHandle()->title();
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (displayName == QCoreApplication::applicationName() || own.endsWith(displayName))
        return own;
    return own.isEmpty() ? displayName : own + QStringLiteral(" \u2014 ") + displayName;
}

TEST(WindowTitles, AreTheWindowsOwnAfterStartUp)
{
    Application app;
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("note.txt"));
    ASSERT_TRUE(testfiles::writeFile(file, "text"));

    Window browser;
    auto *resources = new RsrcWin; // each deletes itself when closed
    resources->show();
    auto *data = new HexWin;
    data->ShowData(QByteArray("hi"), QStringLiteral("TEXT #256"));
    AboutWin::showAbout();
    QuickLookPanel::ShowFiles({FolderItem::fromNativePath(file)}, browser.get());
    ASSERT_NE(QuickLookPanel::current(), nullptr);

    struct Case {
        QWidget *window;
        QString title;
    };
    const Case cases[] = {
        {browser.get(), QStringLiteral("textClipping and webloc Tarvelo")},
        {resources, QStringLiteral("Resource Browser")},
        {data, QStringLiteral("Data for: TEXT #256")},
        {AboutWin::instance(), QStringLiteral("About ")},
        {QuickLookPanel::current()->window(), QStringLiteral("note.txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        ASSERT_TRUE(c.window->windowHandle());
        EXPECT_EQ(titleShown(c.window).toStdString(), c.title.toStdString());
    }

    QuickLookPanel::Close();
    AboutWin::instance()->close();
    data->close();
    resources->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
