/*
 * Checks MenuBar1's singleton menu bar and FileTypes1's catch-all type. For the menu bar it checks
 * the four top menus with their entries in order, and each item's caption, shortcut and
 * MenuDispatcher auto-enable flag. It also checks that items are shared between windows and which
 * ones are disabled when no window exists. Entries are compared by objectName, the same names
 * passed to MenuBar1::item and MenuDispatcher.
 */
#include "app/MenuBar1.h"
#include "app/FileTypes1.h"
#include "framework/MenuDispatcher.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The texts of a menu's entries; a separator reads "-".
QStringList entries(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return texts;
}

} // namespace

TEST(MenuBar1, MenusAndItemsInOrder)
{
    QMainWindow window;
    // installOn gives the window a menu bar built from the shared items.
    MenuBar1::instance().installOn(&window);
    const QList<QAction *> tops = window.menuBar()->actions();
    ASSERT_EQ(tops.size(), 4);
    EXPECT_EQ(tops[0]->text(), "&File");
    EXPECT_EQ(tops[1]->text(), "&Edit");
    EXPECT_EQ(tops[2]->text(), "&Window");
    // The Window menu alone is also checked by its menu's objectName.
    EXPECT_EQ(tops[2]->menu()->objectName(), "WindowMenu");
    EXPECT_EQ(tops[3]->text(), "&Help");
    EXPECT_EQ(
        entries(tops[0]->menu()),
        QStringList({"FileNewBrowser", "FileClose", "-", "FileOpen", "FileRevealinFinder",
                     "FileQuickLook", "FileShowResources", "-", "FileUpdateNow", "-", "FileQuit"}));
    EXPECT_EQ(entries(tops[1]->menu()),
              QStringList({"EditUndo", "-", "EditCut", "EditCopy", "EditPaste", "EditClear", "-",
                           "EditSelectAll"}));
    EXPECT_EQ(entries(tops[3]->menu()),
              QStringList({"AppAbout", "HelpShowReadMe", "HelpVisitWebSite"}));
}

TEST(MenuBar1, CaptionsShortcutsAndAutoEnable)
{
    struct Row {
        const char *name, *text;
        QKeySequence shortcut;
        bool autoEnable;
    };
    // An empty sequence: EditClear, AppAbout and both Help items take no shortcut.
    const QKeySequence none;
    const Row rows[] = {
        {"FileNewBrowser", "&New Browser", QKeySequence("Ctrl+N"), true},
        {"FileClose", "&Close", QKeySequence("Ctrl+W"), true},
        {"FileOpen", "&Open", QKeySequence("Ctrl+O"), false},
        {"FileRevealinFinder", "&Reveal in Finder", QKeySequence("Ctrl+R"), false},
        {"FileQuickLook", "Quick &Look", QKeySequence("Ctrl+Y"), false},
        {"FileShowResources", "&Show Resources", QKeySequence("Ctrl+D"), false},
        {"FileUpdateNow", "&Update Now", QKeySequence("Ctrl+U"), false},
        {"FileQuit", "&Quit", QKeySequence("Ctrl+Q"), true},
        {"EditUndo", "&Undo", QKeySequence("Ctrl+Z"), false},
        {"EditCut", "Cu&t", QKeySequence("Ctrl+X"), false},
        {"EditCopy", "&Copy", QKeySequence("Ctrl+C"), false},
        {"EditPaste", "&Paste", QKeySequence("Ctrl+V"), false},
        {"EditClear", "&Delete", none, false},
        {"EditSelectAll", "Select &All", QKeySequence("Ctrl+A"), false},
        {"AppAbout", "&About", none, true},
        {"HelpShowReadMe", "Show \u201C&Read Me\u201D", none, true},
        {"HelpVisitWebSite", "&Visit Web Site", none, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QAction *a = MenuBar1::instance().item(r.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(a->shortcut(), r.shortcut);
        // In the test below, FileNewBrowser, marked true, stays enabled with no windows, while the
        // checked items marked false are disabled.
        EXPECT_EQ(MenuDispatcher::instance().autoEnable(r.name), r.autoEnable);
    }
    // The free accessors return the very QAction the singleton holds.
    EXPECT_EQ(EditCopy(), MenuBar1::instance().item("EditCopy"));
    EXPECT_EQ(EditSelectAll()->text(), "Select &All");
}

TEST(MenuBar1, EveryWindowShowsTheSameItems)
{
    QMainWindow a, b;
    MenuBar1::instance().installOn(&a);
    MenuBar1::instance().installOn(&b);
    // Each window gets its own QMenuBar, yet the Edit menu's fourth entry (EditCopy, after
    // EditUndo, a separator and EditCut) is one shared QAction.
    EXPECT_NE(a.menuBar(), b.menuBar());
    EXPECT_EQ(a.menuBar()->actions()[1]->menu()->actions()[3],
              b.menuBar()->actions()[1]->menu()->actions()[3]);
}

TEST(MenuBar1, WithoutWindowsTheRowItemsAreDisabled)
{
    // Calling instance() makes the items exist before enabling is updated.
    MenuBar1::instance();
    MenuDispatcher::instance().updateEnabling();
    for (const char *name : {"FileOpen", "FileRevealinFinder", "FileQuickLook", "FileShowResources",
                             "FileUpdateNow", "EditCopy"})
        EXPECT_FALSE(MenuBar1::instance().item(name)->isEnabled()) << name;
    EXPECT_TRUE(MenuBar1::instance().item("FileNewBrowser")->isEnabled());
}

TEST(FileTypes1, AnyTypeAdmitsFilesAndFolders)
{
    EXPECT_EQ(FileTypes1::Any().Name, "special/any");
    EXPECT_EQ(FileTypes1::Any().MacType, "????");
    EXPECT_EQ(FileTypes1::Any().MacCreator, "????");
    EXPECT_TRUE(FileTypes1::Any().Imported);
    EXPECT_EQ(FileTypes1::All(), "special/any");

    QMimeData data;
    // Three URLs: a local file with a percent-encoded byte, a remote address, and a local folder
    // with a trailing slash. Two items come back, and %FF becomes the raw byte 0xFF in the native
    // path.
    data.setUrls(
        {QUrl("file:///tmp/a%FFb"), QUrl("https://example.com/x"), QUrl("file:///tmp/folder/")});
    const auto items = FileTypes1::draggedItems(&data);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->NativePath(), QByteArray("/tmp/a\xFF"
                                                 "b"));
    EXPECT_TRUE(FileTypes1::acceptsDrag(FileTypes1::All(), &data));
    QMimeData text;
    text.setText("hello");
    // Plain text without URLs is refused.
    EXPECT_FALSE(FileTypes1::acceptsDrag(FileTypes1::All(), &text));
}
