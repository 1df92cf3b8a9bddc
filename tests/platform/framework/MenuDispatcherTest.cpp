/*
 * Exercises the MenuDispatcher singleton, which keeps named shared QActions, routes a command from
 * the focused control outward to bound handlers, and decides enabling in a pass over registered
 * enablers. All tests share one dispatcher, so each uses its own item names and clears any
 * application handler it set. Scene gives a shown, active window whose focused line edit sits in a
 * container, so the chain runs control, container, window, application. Later tests check that
 * shortcuts and menus run the enabling pass before acting, even while an open menu holds the
 * keyboard focus.
 */
#include "framework/MenuDispatcher.h"
#include "support/Waits.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A window with a container holding a focusable control, shown and active.
struct Scene {
    // Only the window is owned here; container and control are Qt children of it and are deleted
    // with it.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget *container = new QWidget(window.get());
    QLineEdit *control = new QLineEdit(container);

    Scene()
    {
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(container);
        auto *inner = new QVBoxLayout(container);
        inner->addWidget(control);
        window->show();
        window->activateWindow();
        // Focus and shortcuts act only in the active window, so the test waits for activation,
        // bounded by the backstop.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), waits::kBackstopSeconds * 1000));
        control->setFocus();
        // Delivers the focus change, so the focused widget is the control before any dispatch or
        // enabling pass.
        QApplication::processEvents();
    }
};

// The singleton outlives each test, so items and bindings made here stay for later tests.
MenuDispatcher &dispatcher()
{
    return MenuDispatcher::instance();
}

} // namespace

TEST(MenuDispatcher, ItemsAreSharedActionsWithCaptionAndShortcut)
{
    QAction *a =
        dispatcher().addItem("TestShared", "&Shared", QKeySequence(Qt::CTRL | Qt::Key_J), false);
    ASSERT_NE(a, nullptr);
    // A second addItem with a known name returns the existing action and leaves its caption and
    // shortcut as first given.
    EXPECT_EQ(dispatcher().addItem("TestShared", "other"), a);
    EXPECT_EQ(dispatcher().item("TestShared"), a);
    EXPECT_EQ(a->text(), "&Shared");
    EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_J));
    // Reflects the false passed as the fourth argument of the first addItem.
    EXPECT_FALSE(dispatcher().autoEnable("TestShared"));
    EXPECT_EQ(dispatcher().item("NoSuchItem"), nullptr);
}

TEST(MenuDispatcher, CommandVisitsControlThenContainersThenWindowThenApplication)
{
    Scene s;
    dispatcher().addItem("TestOrder", "Order");
    QStringList visits;
    struct Case {
        bool controlAnswer, containerAnswer, windowAnswer;
        QStringList expected;
    };
    // Dispatch stops at the first handler that returns true; the application handler runs only
    // when all three decline, e.g. the second case stops at the container.
    const Case cases[] = {
        {true, true, true, {"control"}},
        {false, true, true, {"control", "container"}},
        {false, false, true, {"control", "container", "window"}},
        {false, false, false, {"control", "container", "window", "app"}},
    };
    for (const Case &c : cases) {
        visits.clear();
        // Binding the same receiver and name again replaces the earlier handler, since each
        // receiver appears at most once in the visits.
        dispatcher().bind(s.control, "TestOrder", [&] {
            visits << "control";
            return c.controlAnswer;
        });
        dispatcher().bind(s.container, "TestOrder", [&] {
            visits << "container";
            return c.containerAnswer;
        });
        dispatcher().bind(s.window.get(), "TestOrder", [&] {
            visits << "window";
            return c.windowAnswer;
        });
        dispatcher().bindApplication("TestOrder", [&] {
            visits << "app";
            return true;
        });
        dispatcher().dispatch("TestOrder");
        EXPECT_EQ(visits, c.expected);
    }
    // Clears the application handler so the shared dispatcher does not keep a lambda that points
    // at this test's locals.
    dispatcher().bindApplication("TestOrder", {});
}

TEST(MenuDispatcher, UnboundReceiversAreSkippedAndDestroyedOnesForgotten)
{
    bool windowRan = false;
    {
        Scene s;
        dispatcher().addItem("TestSkip", "Skip");
        dispatcher().bind(s.window.get(), "TestSkip", [&] {
            windowRan = true;
            return true;
        });
        EXPECT_TRUE(dispatcher().dispatch("TestSkip"));
        EXPECT_TRUE(windowRan);
    }
    windowRan = false;
    // The window is destroyed, so its binding is dropped and dispatch reports the command as not
    // handled.
    EXPECT_FALSE(dispatcher().dispatch("TestSkip"));
    EXPECT_FALSE(windowRan);

    // An application handler cleared at shut-down answers "not handled".
    dispatcher().bindApplication("TestSkip", {});
    EXPECT_FALSE(dispatcher().dispatch("TestSkip"));
}

TEST(MenuDispatcher, EnablingPassResetsThenWindowThenFocusedControlDecide)
{
    Scene s;
    QAction *manual = dispatcher().addItem("TestManual", "Manual", {}, false);
    QAction *automatic = dispatcher().addItem("TestAuto", "Auto", {}, true);
    manual->setEnabled(true);
    automatic->setEnabled(false);
    // Before any enabler runs, the pass resets each item: those without auto-enable turn off and
    // those with it turn on.
    dispatcher().updateEnabling();
    EXPECT_FALSE(manual->isEnabled());
    EXPECT_TRUE(automatic->isEnabled());

    QStringList order;
    dispatcher().setEnabler(s.window.get(), [&] {
        order << "window";
        dispatcher().enable("TestManual");
        dispatcher().enable("TestAuto", false);
    });
    dispatcher().updateEnabling();
    EXPECT_TRUE(manual->isEnabled());
    EXPECT_FALSE(automatic->isEnabled());

    // The focused control's enabler runs after the window's, so its choice wins over the window's
    // enable.
    dispatcher().setEnabler(s.control, [&] {
        order << "control";
        dispatcher().enable("TestManual", false);
    });
    order.clear();
    dispatcher().updateEnabling();
    EXPECT_EQ(order, QStringList({"window", "control"}));
    EXPECT_FALSE(manual->isEnabled());
}

TEST(MenuDispatcher, ShortcutFollowsTheEnablingPass)
{
    Scene s;
    QAction *a = dispatcher().addItem("TestShortcut", "Shortcut",
                                      QKeySequence(Qt::CTRL | Qt::Key_F9), false);
    s.window->addAction(a);
    int runs = 0;
    dispatcher().bind(s.window.get(), "TestShortcut", [&] {
        ++runs;
        return true;
    });
    bool allow = false;
    dispatcher().setEnabler(s.window.get(), [&] { dispatcher().enable("TestShortcut", allow); });

    // Enabled by hand but disabled by the pass that runs before matching.
    a->setEnabled(true);
    // The key press runs an enabling pass before the shortcut is matched; the enabler turns the
    // item off, so the handler never runs.
    QTest::keyClick(s.control, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(a->isEnabled());

    allow = true;
    QTest::keyClick(s.control, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(runs, 1);
}

TEST(MenuDispatcher, MenuIsEnabledBeforeItIsShown)
{
    QMainWindow window;
    QAction *a = dispatcher().addItem("TestMenuShow", "Menu show", {}, false);
    QMenu *menu = window.menuBar()->addMenu("Test");
    menu->addAction(a);
    // Watching the menu makes aboutToShow run an enabling pass.
    dispatcher().watchMenu(menu);
    dispatcher().setEnabler(&window, [] { dispatcher().enable("TestMenuShow"); });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, waits::kBackstopSeconds * 1000));
    // Disabled by hand, so an enabled item afterwards can come only from the pass.
    a->setEnabled(false);
    emit menu->aboutToShow();
    EXPECT_TRUE(a->isEnabled());
}

// While the menu bar or one of its menus has the keyboard focus, the control
// that had it before still enables and receives the commands: keys sent to
// the open menu find the item enabled and choose it.
TEST(MenuDispatcher, OpenMenuKeepsTheControlThatHadTheFocus)
{
    QMainWindow window;
    auto *control = new QLineEdit(&window);
    window.setCentralWidget(control);
    QAction *a = dispatcher().addItem("TestMenuKeys", "&Keys", {}, false);
    QMenu *menu = window.menuBar()->addMenu("&Test");
    // A first item ahead of the tested one makes the arrow keys move.
    menu->addAction(dispatcher().addItem("TestMenuFirst", "&First"));
    menu->addAction(a);
    dispatcher().watchMenu(menu);
    int runs = 0;
    dispatcher().setEnabler(control, [] { dispatcher().enable("TestMenuKeys"); });
    dispatcher().bind(control, "TestMenuKeys", [&] {
        ++runs;
        return true;
    });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, waits::kBackstopSeconds * 1000));
    control->setFocus();

    QMenuBar *bar = window.menuBar();
    for (const bool byMouse : {false, true}) {
        SCOPED_TRACE(byMouse ? "click on the title" : "mnemonic");
        runs = 0;
        // Each round must start with the line edit focused; the previous round waits for this at
        // its end.
        ASSERT_EQ(QApplication::focusWidget(), control);
        // By its mnemonic the menu bar takes the focus, then the menu does.
        if (byMouse)
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              bar->actionGeometry(menu->menuAction()).center());
        else
            QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
        ASSERT_EQ(QApplication::activePopupWidget(), menu);
        // The arrows skip a disabled item.
        for (int i = 0; i < 3 && menu->activeAction() != a; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_TRUE(a->isEnabled());
        EXPECT_EQ(menu->activeAction(), a);
        // K is the mnemonic of "&Keys", so the press chooses the item and sends its command to the
        // control.
        QTest::keyClick(menu, Qt::Key_K);
        EXPECT_EQ(runs, 1);
        // Closes every open popup so focus goes back to the control before the next round.
        while (QWidget *open = QApplication::activePopupWidget())
            open->close();
        EXPECT_TRUE(waits::until([&] { return QApplication::focusWidget() == control; }));
    }
}
