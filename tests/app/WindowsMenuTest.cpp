/*
 * Tests the shared Window menu: its fixed Minimize and Zoom items and separator, the entries it
 * lists for open windows, their check and diamond marks, and when Minimize and Zoom are enabled
 * for the front window. The fixture owns every window it opens and destroys them in TearDown. An
 * enabling pass adds and drops entries, so the helpers run one before reading the menu. Teardown's
 * final pass leaves the next test with only the fixed items.
 */
#include "app/WindowsMenu.h"
#include "app/MenuBar1.h"
#include "app/WindowMenuItems.h"
#include "framework/WindowRegistry.h"
#include "support/Waits.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A window that may keep itself out of the Window menu.
class OptionalWindow : public QWidget, public WindowMenuWindow {
public:
    // The window asks to be listed only when mShow is true, so by default it stays out of the
    // menu.
    bool ShowInMenu() const override { return mShow; }
    void setShowInMenu(bool show) override { mShow = show; }
    bool mShow = false;
};

class WindowsMenuTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Destroying the windows before the pass lets that pass find none of them open.
        windows.clear();
        QApplication::processEvents();
        menu().updateEnabling(); // drops the entries of this test's windows
        QApplication::processEvents();
    }

    static WindowsMenu &menu()
    {
        MenuBar1::instance(); // the bar makes the one Window menu
        return WindowsMenu::instance();
    }

    // Takes ownership and shows the window so the menu counts it as open; the returned pointer
    // stays valid until TearDown, even after the window is closed.
    QWidget *open(const QString &title, std::unique_ptr<QWidget> w = nullptr)
    {
        if (!w)
            w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->show();
        windows.push_back(std::move(w));
        return windows.back().get();
    }

    // The window entries from the top, by text, after an enabling pass.
    static QStringList entries()
    {
        // Entries change only during a pass, so one runs before the menu is read.
        menu().updateEnabling();
        QStringList texts;
        for (QAction *a : menu().actions())
            if (qobject_cast<WindowMenuItem *>(a))
                texts << a->text();
        return texts;
    }

    // Matches by window pointer rather than title, so two windows with the same title get distinct
    // entries; returns nullptr when the window has no entry.
    static WindowMenuItem *entryOf(const QWidget *window)
    {
        for (QAction *a : menu().actions())
            if (auto *e = qobject_cast<WindowMenuItem *>(a); e && e->Window() == window)
                return e;
        return nullptr;
    }

    // Relies on Minimize and Zoom being the menu's first two actions, as the test below checks.
    static QAction *minimizeItem() { return menu().actions().at(0); }
    static QAction *zoomItem() { return menu().actions().at(1); }

    std::vector<std::unique_ptr<QWidget>> windows;
};

} // namespace

TEST_F(WindowsMenuTest, WithoutWindowsHoldsTheActionItemsAndOneSeparator)
{
    menu().updateEnabling();
    const QList<QAction *> items = menu().actions();
    // Minimize, Zoom and the separator that would sit above window entries.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(menu().title(), "&Window");
    EXPECT_EQ(menu().objectName(), "WindowMenu");
    EXPECT_EQ(items[0]->text(), "&Minimize");
    EXPECT_EQ(items[0]->shortcut(), QKeySequence("Ctrl+M"));
    EXPECT_EQ(items[1]->text(), "&Zoom");
    EXPECT_TRUE(items[2]->isSeparator());
}

// The menu draws each separator as a plain line: a separator with a text
// would show that text beside the line.
TEST_F(WindowsMenuTest, SeparatorsShowAsPlainLines)
{
    // Exposes QMenu's protected initStyleOption so the test sees the option the style gets for
    // each separator.
    struct StyledMenu : QMenu {
        using QMenu::initStyleOption;
    } styled;
    menu().updateEnabling();
    int separators = 0;
    for (QAction *a : menu().actions()) {
        if (!a->isSeparator())
            continue;
        ++separators;
        QStyleOptionMenuItem option;
        styled.initStyleOption(&option, a);
        EXPECT_EQ(option.menuItemType, QStyleOptionMenuItem::Separator);
        EXPECT_EQ(option.text, QString());
    }
    EXPECT_GE(separators, 1);
}

TEST_F(WindowsMenuTest, EntriesKeepTheirPlaceAndFollowOpenWindows)
{
    QWidget *a = open("A");
    QWidget *b = open("B");
    open("C");
    EXPECT_EQ(entries(), QStringList({"A", "B", "C"}));
    open("D & E");
    // The newest window goes to the top, and its "&" is doubled so it shows literally instead of
    // marking a mnemonic.
    EXPECT_EQ(entries(), QStringList({"D && E", "A", "B", "C"}));

    // Bringing an older window forward moves only the check.
    entryOf(a)->trigger();
    EXPECT_EQ(WindowRegistry::instance().front(), a);
    EXPECT_EQ(entries(), QStringList({"D && E", "A", "B", "C"}));
    EXPECT_EQ(itemmark::of(entryOf(a)), itemmark::Check);
    EXPECT_EQ(itemmark::of(entryOf(b)), itemmark::None);

    // A closed window's entry goes at the next pass, not before.
    b->close();
    // All four entries are still children: the closed window's entry is dropped only by the next
    // pass.
    EXPECT_EQ(menu().findChildren<WindowMenuItem *>().size(), 4);
    EXPECT_EQ(entries(), QStringList({"D && E", "A", "C"}));
}

TEST_F(WindowsMenuTest, EntriesFollowTheWindowNotTheTitle)
{
    QWidget *first = open("Same");
    QWidget *second = open("Same");
    EXPECT_EQ(entries(), QStringList({"Same", "Same"}));
    WindowMenuItem *firstEntry = entryOf(first);
    ASSERT_NE(firstEntry, nullptr);
    EXPECT_NE(firstEntry, entryOf(second));
    firstEntry->trigger();
    EXPECT_EQ(WindowRegistry::instance().front(), first);
}

TEST_F(WindowsMenuTest, OnlyDocumentWindowsAndModelessDialogsAreListed)
{
    open("Document");
    open("Modeless", std::make_unique<QDialog>());
    auto modal = std::make_unique<QDialog>();
    modal->setModal(true);
    open("Modal", std::move(modal));
    open("Hidden", std::make_unique<OptionalWindow>());
    auto shown = std::make_unique<OptionalWindow>();
    shown->mShow = true;
    open("Shown", std::move(shown));
    // The modal dialog and the OptionalWindow left at its default are skipped.
    EXPECT_EQ(entries(), QStringList({"Document", "Modeless", "Shown"}));
}

TEST_F(WindowsMenuTest, HandlerChecksTheFrontWindowAndMarksMinimisedOnes)
{
    auto main = std::make_unique<QMainWindow>();
    MenuBar1::instance().installOn(main.get());
    QMainWindow *bar = static_cast<QMainWindow *>(open("Browser", std::move(main)));
    QWidget *minimised = open("Minimised");
    QWidget *front = open("Front");
    minimised->showMinimized();
    // The last window opened is the front one; the minimised window is not.
    EXPECT_EQ(WindowsMenu::FrontNonFloatingWindow(), front);
    EXPECT_EQ(WindowRegistry::instance().count(), 3); // minimised windows stay open

    // The bar's Window menu is the shared one; opening it runs the enabling
    // pass and then the handler.
    const QList<QAction *> tops = bar->menuBar()->actions();
    // The Window menu is the third of the bar's four top-level menus.
    ASSERT_EQ(tops.size(), 4);
    ASSERT_EQ(tops[2]->menu(), &menu());
    menu().popup(QPoint(0, 0));
    // Lets the popup's show events run the pass and the handler before the marks are read.
    QApplication::processEvents();
    EXPECT_EQ(itemmark::of(entryOf(front)), itemmark::Check);
    // A minimised window gets a diamond and no check, even though it is open.
    EXPECT_EQ(itemmark::of(entryOf(minimised)), itemmark::Diamond);
    EXPECT_EQ(itemmark::of(entryOf(bar)), itemmark::None);
    EXPECT_TRUE(entryOf(front)->isChecked());
    EXPECT_FALSE(entryOf(minimised)->isChecked());
    menu().hide();

    // Choosing the minimised window's entry restores it to the front.
    entryOf(minimised)->trigger();
    EXPECT_FALSE(minimised->isMinimized());
    EXPECT_EQ(WindowsMenu::FrontNonFloatingWindow(), minimised);
}

TEST_F(WindowsMenuTest, MinimizeAndZoomFollowTheFrontWindow)
{
    struct Case {
        const char *name;
        Qt::WindowFlags flags;
        bool fixedSize;
        bool minimize, zoom;
    };
    const Qt::WindowFlags closeOnly =
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // Without a minimize button hint, Minimize is disabled; a fixed size disables Zoom unless the
    // maximize button hint is given.
    const Case cases[] = {
        {"plain", Qt::Window, false, true, true},
        {"close button only, resizable", closeOnly, false, false, true},
        {"close button only, fixed size", closeOnly, true, false, false},
        {"maximize button, fixed size", closeOnly | Qt::WindowMaximizeButtonHint, true, false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = std::make_unique<QWidget>(nullptr, c.flags);
        if (c.fixedSize)
            w->setFixedSize(200, 100);
        open(c.name, std::move(w));
        menu().updateEnabling();
        EXPECT_EQ(minimizeItem()->isEnabled(), c.minimize);
        EXPECT_EQ(zoomItem()->isEnabled(), c.zoom);
        // Closing each case's window leaves the next case's window alone at the front.
        windows.back()->close();
    }

    // With only minimised windows the items keep their last state.
    QWidget *w = open("Plain");
    menu().updateEnabling();
    ASSERT_TRUE(minimizeItem()->isEnabled());
    minimizeItem()->trigger();
    EXPECT_TRUE(w->isMinimized());
    // With Plain minimised and this window opened minimised, no window is at the front, so both
    // items keep the enabled state they took for Plain.
    open("Fixed", std::make_unique<QWidget>(nullptr, closeOnly))->showMinimized();
    menu().updateEnabling();
    EXPECT_TRUE(minimizeItem()->isEnabled());
    EXPECT_TRUE(zoomItem()->isEnabled());
}

TEST_F(WindowsMenuTest, ZoomMaximisesAndCommandMMinimisesTheFrontWindow)
{
    auto main = std::make_unique<QMainWindow>();
    MenuBar1::instance().installOn(main.get());
    QWidget *w = open("Browser", std::move(main));
    menu().updateEnabling();
    zoomItem()->trigger();
    EXPECT_TRUE(w->isMaximized());

    w->activateWindow();
    // The key click needs the window active; the backstop is given in seconds and converted to
    // milliseconds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, waits::kBackstopSeconds * 1000));
    // Ctrl+M is Minimize's shortcut and reaches the menu through the bar installed on this window.
    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(w->isMinimized());
}
