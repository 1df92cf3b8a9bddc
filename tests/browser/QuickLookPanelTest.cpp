/*
 * Tests the Quick Look panel against a minimal owner window that keeps a list of rows and a
 * selected index, and counts its open and focus-restore calls. Each test shows the selected row's
 * file through `QuickLookPanel::ShowFiles` and waits until the panel's window is active and its
 * preview has left the pending state. It then drives the panel with synthetic key events through
 * `handleEvent` or with real key clicks on its window. The fixture writes three text files into a
 * temporary folder and activates the owner first. TearDown closes the panel and flushes deferred
 * deletes so that no panel carries over into the next test.
 */
#include "browser/QuickLookPanel.h"

#include "app/LogText.h"

#include "browser/DelegatingTimer.h"
#include "fixtures/ClassicFiles.h"
#include "framework/WindowRegistry.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A window that owns the panel the way the browser window does: a list of
// files with one selected row.
class OwnerWin final : public QWidget, public QuickLookOwner {
public:
    std::vector<FolderItemPtr> rows;
    int selected = -1;
    int opened = 0;
    int restored = 0;

    // Down and Right step forward and any other key steps back. A step that would leave the list
    // returns null and keeps the selection: with 3 rows and row 2 selected, Down gives next 3,
    // which is out of range.
    FolderItemPtr MoveSelectionForQuickLook(int64_t keyCode) override
    {
        const bool forward =
            keyCode == QLEvent::kKeyDownArrow || keyCode == QLEvent::kKeyRightArrow;
        const int next = forward ? selected + 1 : selected - 1;
        if (next < 0 || next >= static_cast<int>(rows.size()) || (!forward && selected < 0))
            return nullptr;
        selected = next;
        return rows[static_cast<size_t>(selected)];
    }
    void OpenSelected() override { ++opened; }
    void RestoreFocus() override { ++restored; }
};

// Modifier flags default to none and the characters to an empty string, which is enough for the
// arrow keys.
QLEvent keyDown(int keyCode, uint64_t flags = 0, const QString &characters = QString())
{
    QLEvent e;
    e.type = QLEvent::kKeyDown;
    e.keyCode = keyCode;
    e.modifierFlags = flags;
    e.characters = characters;
    return e;
}

bool activate(QWidget *w)
{
    w->show();
    w->activateWindow();
    // Converts the backstop from seconds to milliseconds and returns false on timeout, so callers
    // can assert on it.
    return QTest::qWaitForWindowActive(w, waits::kBackstopSeconds * 1000);
}

// Waits until the panel shows its item's preview, not the placeholder.
bool prepared(const QuickLookPanel *panel)
{
    return waits::until(
        [panel] { return panel->previewKind() != QLPreviewPanel::PreviewKind::Pending; });
}

// Deletes the objects queued with deleteLater, so that QPointer checks see a closed panel or owner
// as gone.
void deleteClosedPanels()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class QuickLookPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is created before any window is shown, so it tracks the owner and the
        // panel.
        WindowRegistry::instance(); // follows the windows from here on
        // The paths are built as encoded bytes, which lets a test add a name that is not valid
        // UTF-8.
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        for (const char *name : {"one.txt", "two.txt", "three.txt"}) {
            ASSERT_TRUE(testfiles::writeFile(base + name, QByteArray("text of ") + name));
            owner->rows.push_back(FolderItem::fromNativePath(base + name));
        }
        // Row 0 is selected, so showSelected shows one.txt unless a test changes it.
        owner->selected = 0;
        ASSERT_TRUE(activate(owner.get()));
    }
    void TearDown() override
    {
        // Closing alone leaves the panel queued for deletion; the flush removes it before the next
        // test's panel is created.
        QuickLookPanel::Close();
        deleteClosedPanels();
    }
    // Shows the selected row's file and waits until the panel is active.
    QuickLookPanel *showSelected()
    {
        // Returns null when no panel exists, when its window does not become active in time, or
        // when the preview stays pending.
        QuickLookPanel::ShowFiles({owner->rows[static_cast<size_t>(owner->selected)]}, owner.get());
        QuickLookPanel *panel = QuickLookPanel::current();
        if (panel && !QTest::qWaitForWindowActive(panel->window(), waits::kBackstopSeconds * 1000))
            return nullptr;
        if (panel && !prepared(panel))
            return nullptr;
        return panel;
    }

    QTemporaryDir dir;
    // A unique_ptr lets HoldsItsOwnerWeakly release the owner and have it deleted on close.
    std::unique_ptr<OwnerWin> owner = std::make_unique<OwnerWin>();
};

} // namespace

TEST_F(QuickLookPanelTest, ShowsTheGivenFileAsKeyWindow)
{
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(QuickLookPanel::IsVisible());
    EXPECT_EQ(panel->numberOfPreviewItems(), 1);
    EXPECT_EQ(panel->currentPreviewItem(), owner->rows[0]);
    EXPECT_EQ(panel->previewText(), QStringLiteral("text of one.txt"));
    EXPECT_EQ(panel->ownerWindow(), owner.get());
    EXPECT_TRUE(panel->closeCheckTimer().isRunning());
    // The close check polls every 100 ms.
    EXPECT_EQ(panel->closeCheckTimer().Period(), 100);
}

TEST_F(QuickLookPanelTest, ShowingAgainLeavesOnePanelWithTheNewFile)
{
    QPointer<QuickLookPanel> first = showSelected();
    ASSERT_TRUE(first);
    owner->selected = 1;
    QuickLookPanel *second = showSelected();
    ASSERT_NE(second, nullptr);
    // The first panel is only queued for deletion when the second replaces it, so the flush has to
    // come before the null check.
    deleteClosedPanels();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(QuickLookPanel::current(), second);
    EXPECT_EQ(second->currentPreviewItem(), owner->rows[1]);
}

TEST_F(QuickLookPanelTest, ArrowsStepTheOwnersSelectionAndPreviewItAlone)
{
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    struct Step {
        int key;
        int selected; // the owner's selection afterwards
    };
    // At either end the key is still consumed (handleEvent returns true), but the selection and
    // the previewed item stay where they are.
    const Step steps[] = {
        {QLEvent::kKeyDownArrow, 1}, {QLEvent::kKeyRightArrow, 2},
        {QLEvent::kKeyDownArrow, 2}, // last row: consumed, nothing moves
        {QLEvent::kKeyUpArrow, 1},   {QLEvent::kKeyLeftArrow, 0},
        {QLEvent::kKeyUpArrow, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_TRUE(panel->handleEvent(keyDown(s.key)));
        EXPECT_EQ(owner->selected, s.selected);
        EXPECT_EQ(panel->numberOfPreviewItems(), 1);
        EXPECT_EQ(panel->currentPreviewItem(), owner->rows[static_cast<size_t>(s.selected)]);
    }
    // The same through the panel's window.
    QTest::keyClick(panel->window(), Qt::Key_Down);
    EXPECT_EQ(owner->selected, 1);
    // The real key goes through the event loop and loads a new preview, so the test waits again
    // before reading the text.
    ASSERT_TRUE(prepared(panel));
    EXPECT_EQ(panel->previewText(), QStringLiteral("text of two.txt"));
}

TEST_F(QuickLookPanelTest, ShowsTheTextOfAClippingAndTheUrlOfALocation)
{
    const QByteArray root = QFile::encodeName(dir.path());
    // The clipping's text sits in TEXT resource 256 with a carriage return, which the panel shows
    // as a line feed.
    ASSERT_TRUE(classic::build(
        root, {classic::File("Note.textClipping", {}, {{"TEXT", {{256, {}, "first\rsecond"}}}}),
               classic::File("Site.webloc", classic::webloc("https://example.com/page"))}));
    owner->rows = {FolderItem::fromNativePath(root + "/Note.textClipping"),
                   FolderItem::fromNativePath(root + "/Site.webloc")};
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    const auto shown = [panel] {
        const auto *page = panel->window()->findChild<QPlainTextEdit *>();
        // An empty string means there is no visible text page, which keeps it distinct from any
        // shown text.
        return page && page->isVisible() ? page->toPlainText() : QString();
    };
    EXPECT_EQ(shown(), QStringLiteral("first\nsecond"));
    QTest::keyClick(panel->window(), Qt::Key_Down);
    EXPECT_EQ(owner->selected, 1);
    ASSERT_TRUE(prepared(panel));
    EXPECT_EQ(shown(), QStringLiteral("https://example.com/page"));
}

TEST_F(QuickLookPanelTest, CommandOOpensOtherKeysAreNotConsumed)
{
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->handleEvent(keyDown(QLEvent::kKeyO, QLEvent::kCommandKeyMask, "o")));
    EXPECT_TRUE(panel->handleEvent(
        keyDown(QLEvent::kKeyO, QLEvent::kCommandKeyMask | QLEvent::kShiftKeyMask, "O")));
    QTest::keyClick(panel->window(), Qt::Key_O, Qt::ControlModifier);
    // Three opens: Command-O, Command-Shift-O, and a real Control-O click on the panel's window.
    EXPECT_EQ(owner->opened, 3);

    // Command with another key, or O without Command, is passed on, so the count stays at 3.
    EXPECT_FALSE(panel->handleEvent(keyDown(QLEvent::kUnknownKey, QLEvent::kCommandKeyMask, "p")));
    EXPECT_FALSE(panel->handleEvent(keyDown(QLEvent::kKeyO, 0, "o")));
    EXPECT_EQ(owner->opened, 3);
    // The close check ran and found the panel still key: it stays.
    EXPECT_EQ(QuickLookPanel::current(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(QuickLookPanelTest, ClosesItselfWhenAnotherWindowBecomesActive)
{
    // A second `OwnerWin` counts as a browser window, so it receives `RestoreFocus` when the panel
    // closes.
    OwnerWin other;
    QPointer<QuickLookPanel> panel = showSelected();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(activate(&other));
    ASSERT_TRUE(waits::promptly([] { return QuickLookPanel::current() == nullptr; }));
    deleteClosedPanels();
    EXPECT_TRUE(panel.isNull()); // with its window and close check
    // The frontmost browser window gets the focus hook, not the owner.
    EXPECT_EQ(other.restored, 1);
    EXPECT_EQ(owner->restored, 0);
}

TEST_F(QuickLookPanelTest, ClosesItselfWithoutFocusHookBeforeAnotherKindOfWindow)
{
    // A plain widget is not a `QuickLookOwner`, so no focus hook runs anywhere.
    QWidget other;
    ASSERT_NE(showSelected(), nullptr);
    ASSERT_TRUE(activate(&other));
    ASSERT_TRUE(waits::promptly([] { return QuickLookPanel::current() == nullptr; }));
    EXPECT_EQ(owner->restored, 0);
}

TEST_F(QuickLookPanelTest, HoldsItsOwnerWeakly)
{
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    // With `WA_DeleteOnClose` set and ownership released, closing the owner deletes it, and the
    // QPointer tracks that deletion.
    owner->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<OwnerWin> closed = owner.release();
    closed->close();
    deleteClosedPanels();
    EXPECT_TRUE(closed.isNull()); // the panel did not keep it
    EXPECT_EQ(panel->ownerWindow(), nullptr);
    // Without an owner the arrows and Command-O are not consumed.
    activate(panel->window());
    // With the owner gone there is nothing to move or open, so the keys go unhandled and the
    // preview keeps its single item.
    EXPECT_FALSE(panel->handleEvent(keyDown(QLEvent::kKeyDownArrow)));
    EXPECT_FALSE(panel->handleEvent(keyDown(QLEvent::kKeyO, QLEvent::kCommandKeyMask, "o")));
    EXPECT_EQ(panel->numberOfPreviewItems(), 1);
}

TEST_F(QuickLookPanelTest, CloseClosesAndForgetsThePanel)
{
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    QuickLookPanel::Close();
    EXPECT_EQ(QuickLookPanel::current(), nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(QuickLookPanel::IsVisible());
    // A second Close with no panel must not crash or change anything.
    QuickLookPanel::Close(); // nothing to close: no effect
}

// A name with a line feed or a byte that is not UTF-8 is titled as the list
// shows it, escaped, never cut or turned into a replacement character.
TEST_F(QuickLookPanelTest, TitlesANameAsTheListShowsIt)
{
    // A line feed and the byte 0xFF; the expected title escapes them as \n and \xFF.
    const QByteArray name("odd\nname\xff.txt");
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    ASSERT_TRUE(testfiles::writeFile(path, "text"));
    owner->rows.push_back(FolderItem::fromNativePath(path));
    owner->selected = 3;
    QuickLookPanel *panel = showSelected();
    ASSERT_NE(panel, nullptr);
    const QString shown = QString::fromUtf8(logtext::escaped(name));
    EXPECT_EQ(shown, QStringLiteral("odd\\nname\\xFF.txt"));
    EXPECT_EQ(panel->window()->windowTitle(), shown);
}
