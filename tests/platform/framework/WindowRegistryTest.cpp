/*
 * Tests the process-wide window registry, which lists shown top-level windows front to back. A
 * window becomes front as soon as it is shown, and activation moves it to front. Closing,
 * destroying or hiding a window removes it. A minimized window stays listed, and popup menus never
 * join the list.
 */
#include "framework/WindowRegistry.h"
#include "support/Waits.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

WindowRegistry &registry()
{
    return WindowRegistry::instance();
}

} // namespace

TEST(WindowRegistry, NewlyShownWindowIsFrontAtOnce)
{
    QWidget a, b;
    a.show();
    EXPECT_EQ(registry().front(), &a);
    b.show();
    // No event loop has run: the window system has not activated b yet.
    EXPECT_EQ(registry().front(), &b);
    // The list runs from front to back. at() counts from the front and gives null past the end.
    EXPECT_EQ(registry().windows(), QList<QWidget *>({&b, &a}));
    EXPECT_EQ(registry().at(1), &a);
    EXPECT_EQ(registry().at(2), nullptr);
}

TEST(WindowRegistry, ActivationMovesToFrontAndClosingRemoves)
{
    QWidget a, b;
    a.show();
    b.show();
    a.activateWindow();
    // Waits until the window system has really activated the window. The backstop is in seconds;
    // the wait takes milliseconds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&a, waits::kBackstopSeconds * 1000));
    EXPECT_EQ(registry().front(), &a);
    // close() only hides the widget, which still exists, yet the registry drops it.
    a.close();
    EXPECT_EQ(registry().front(), &b);
    EXPECT_EQ(registry().count(), 1);
    {
        auto c = std::make_unique<QWidget>();
        c->show();
        EXPECT_EQ(registry().front(), c.get());
    }
    // Leaving the scope destroys c, which drops it and puts b back in front.
    EXPECT_EQ(registry().front(), &b);
}

TEST(WindowRegistry, MinimizedWindowStaysOpen)
{
    QWidget a, b;
    a.show();
    b.show();
    // Lets both shows settle before minimizing, so the order checked is the settled one.
    QApplication::processEvents();
    // Minimizing sends the window a hide event, yet the window is still open.
    a.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(a.isMinimized());
    EXPECT_EQ(registry().windows(), QList<QWidget *>({&b, &a}));
    // An explicit hide removes the window, unlike the hide event that minimizing sends.
    a.hide();
    EXPECT_EQ(registry().windows(), QList<QWidget *>({&b}));
}

TEST(WindowRegistry, PopupsAreNotWindows)
{
    QWidget a;
    a.show();
    QMenu menu;
    menu.addAction("x");
    menu.popup(QPoint(0, 0));
    // Runs the event loop so the menu is really shown before the front is checked.
    QApplication::processEvents();
    EXPECT_EQ(registry().front(), &a);
    menu.close();
}
