// The data window: its title, Tab between the panes, the read-only refusal
// of typing, the application's menu bar with Copy and Select All through
// their shortcuts, and File > Close.
#include "HexCanvasTestSupport.h"

#include "app/MenuBar1.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBlockViewer.h"
#include "hexview/HexEditCanvasStatics.h"
#include "hexview/HexWin.h"
#include "support/Waits.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class HexWinTest : public ::testing::Test {
protected:
    void TearDown() override { delete win; }
    HexEditCanvas *canvas() { return win->hexView()->hexCanvas(); }
    void showActive(const QByteArray &bytes, const QString &name = "TEXT #256")
    {
        win->ShowData(bytes, name);
        ASSERT_TRUE(QTest::qWaitForWindowActive(win, waits::kBackstopSeconds * 1000));
        canvas()->setFocus();
        QApplication::processEvents();
    }

    BeepCounter beeps;
    QPointer<HexWin> win = new HexWin;
};

TEST_F(HexWinTest, TitleTakesTheNameOnce)
{
    EXPECT_EQ(win->windowTitle(), "Data for: ^0");
    win->ShowData(QByteArray("abc"), "TEXT #256");
    EXPECT_EQ(win->windowTitle(), "Data for: TEXT #256");
    win->ShowData(QByteArray("xyz"), "other");
    EXPECT_EQ(win->windowTitle(), "Data for: TEXT #256");
    EXPECT_EQ(win->hexView()->GetBytes(0, 3), "xyz");

    const std::pair<QString, QString> names[] = {{"", "Data for: "}, {"a^0b", "Data for: a^0b"}};
    for (const auto &[name, title] : names) {
        HexWin other;
        other.ShowData(QByteArray("1"), name);
        EXPECT_EQ(other.windowTitle(), title);
    }
}

TEST_F(HexWinTest, TabAlternatesThePanesAndTypingIsRefused)
{
    showActive(QByteArray("ABCD"));
    EXPECT_FALSE(canvas()->TextIsFocus());
    QTest::keyClick(canvas(), Qt::Key_Tab);
    EXPECT_TRUE(canvas()->TextIsFocus());
    EXPECT_TRUE(canvas()->hasFocus());
    QTest::keyClick(canvas(), Qt::Key_Tab);
    EXPECT_FALSE(canvas()->TextIsFocus());

    QTest::keyClicks(canvas(), "1z");
    EXPECT_EQ(beeps.count, 2);
    EXPECT_EQ(win->hexView()->GetBytes(0, 10), "ABCD");
}

TEST_F(HexWinTest, ShowsTheApplicationsMenuBar)
{
    const QList<QAction *> menus = win->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Edit");
    EXPECT_EQ(menus[2]->text(), "&Window");
    EXPECT_EQ(menus[3]->text(), "&Help");
    // The window's items are the shared ones, not copies.
    EXPECT_TRUE(menus[0]->menu()->actions().contains(MenuBar1::instance().item("FileClose")));
    const QList<QAction *> edit = menus[1]->menu()->actions();
    for (QAction *item : {EditCut(), EditCopy(), EditPaste(), EditClear(), EditSelectAll()})
        EXPECT_TRUE(edit.contains(item)) << item->objectName().toStdString();
}

TEST_F(HexWinTest, EditMenuOffersCopyAndSelectAllOnly)
{
    showActive(QByteArray("ABCD"));
    for (const qint64 length : {0, 2}) {
        win->hexView()->SetSelection(1, length);
        MenuDispatcher::instance().updateEnabling();
        EXPECT_TRUE(EditCopy()->isEnabled());
        EXPECT_TRUE(EditSelectAll()->isEnabled());
        EXPECT_FALSE(EditCut()->isEnabled());
        EXPECT_FALSE(EditPaste()->isEnabled());
        EXPECT_FALSE(EditClear()->isEnabled());
    }
    // Ctrl+X and Ctrl+V find their items disabled: the keys reach the view,
    // which refuses them as typing without touching the bytes.
    QApplication::clipboard()->setText("41");
    QTest::keyClick(canvas(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(canvas(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(win->hexView()->GetBytes(0, 10), "ABCD");
    EXPECT_EQ(win->hexView()->Selection(), std::make_pair(qint64(1), qint64(2)));
}

TEST_F(HexWinTest, CtrlCCopiesAllThenCtrlACtrlCTheSelectionAsText)
{
    showActive(QByteArray("\x00\x0A\xFF", 3));
    QApplication::clipboard()->clear();
    QTest::keyClick(canvas(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text(), "000AFF");
    EXPECT_EQ(HexEditCanvasStatics::HexData(*clip), QByteArray("\x00\x0A\xFF", 3));

    win->hexView()->SetSelection(1, 1);
    QTest::keyClick(canvas(), Qt::Key_Tab);
    QTest::keyClick(canvas(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(win->hexView()->Selection(), std::make_pair(qint64(0), qint64(3)));
    QTest::keyClick(canvas(), Qt::Key_C, Qt::ControlModifier);
    clip = QApplication::clipboard()->mimeData();
    EXPECT_EQ(clip->text(), QString::fromUtf16(u"\u0000\n\u02C7", 3));
    EXPECT_EQ(HexEditCanvasStatics::HexData(*clip), QByteArray("\x00\x0A\xFF", 3));
    EXPECT_EQ(beeps.count, 0);
}

TEST_F(HexWinTest, FileCloseClosesTheWindow)
{
    showActive(QByteArray("AB"));
    EXPECT_FALSE(win->_FileClose_Action());
    EXPECT_FALSE(win->isVisible());
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win.isNull());

    // Ctrl+W, the item's shortcut, closes the front data window.
    win = new HexWin;
    showActive(QByteArray("AB"));
    QTest::keyClick(canvas(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(win->isVisible());
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win.isNull());
}

// The Edit menu opened from the menu bar, by its mnemonic, by the keyboard
// alone (Alt, then arrows) or by a click on its title; keys then go to the
// open menu. The canvas keeps the Edit items while the menu has the focus.
TEST_F(HexWinTest, EditMenuFromTheMenuBarCopiesTheCanvasSelection)
{
    enum class Open { Mnemonic, KeyboardOnly, Click };
    enum class Choose { Arrows, Mnemonic };
    const std::pair<Open, Choose> cases[] = {
        {Open::Mnemonic, Choose::Arrows},     {Open::Mnemonic, Choose::Mnemonic},
        {Open::KeyboardOnly, Choose::Arrows}, {Open::Click, Choose::Arrows},
        {Open::Click, Choose::Mnemonic},
    };
    showActive(QByteArray("ABCD"));
    QMenuBar *bar = win->menuBar();
    QAction *editTitle = bar->actions().at(1);
    for (const auto &[open, choose] : cases) {
        SCOPED_TRACE(static_cast<int>(open) * 10 + static_cast<int>(choose));
        win->hexView()->SetSelection(1, 2);
        QApplication::clipboard()->clear();
        ASSERT_EQ(QApplication::focusWidget(), canvas());

        switch (open) {
        case Open::Mnemonic:
            QTest::keyClick(win, Qt::Key_E, Qt::AltModifier);
            break;
        case Open::KeyboardOnly:
            // Alt alone puts the menu bar in keyboard mode on File.
            QTest::keyClick(canvas(), Qt::Key_Alt, Qt::AltModifier);
            ASSERT_EQ(QApplication::focusWidget(), bar);
            QTest::keyClick(bar, Qt::Key_Right);
            QTest::keyClick(bar, Qt::Key_Down);
            break;
        case Open::Click:
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(editTitle).center());
            break;
        }
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu, editTitle->menu());

        if (choose == Choose::Arrows) {
            // A disabled Copy would be skipped by the arrows.
            for (int i = 0; i < 4 && menu->activeAction() != EditCopy(); ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            EXPECT_EQ(menu->activeAction(), EditCopy());
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_C);
        }
        EXPECT_FALSE(QApplication::activePopupWidget());
        while (QWidget *open = QApplication::activePopupWidget())
            open->close();
        const QMimeData *clip = QApplication::clipboard()->mimeData();
        EXPECT_EQ(clip ? clip->text() : QString(), "4243");
        EXPECT_TRUE(waits::until([&] { return QApplication::focusWidget() == canvas(); }));
    }
    EXPECT_EQ(beeps.count, 0);
}

// The window's size is that of its content below the menu bar: the hex view
// gets 560 x 400 pixels, its canvas the rows of 398 pixels; its smallest
// content, as the other windows', is 64 x 64.
TEST_F(HexWinTest, HexViewTakesTheWholeSizeBelowTheMenuBar)
{
    showActive(QByteArray(4096, 'x'));
    EXPECT_EQ(win->hexView()->size(), QSize(560, 400));
    EXPECT_EQ(win->hexView()->geometry().top(), win->menuBar()->geometry().bottom() + 1);
    EXPECT_EQ(win->height(), 400 + win->menuBar()->height());
    canvas()->grab();
    EXPECT_EQ(canvas()->height(), 398);
    EXPECT_EQ(canvas()->LinesDisplayed(true), 398 / canvas()->LineHeight());
    win->resize(1, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(win->hexView()->size(), QSize(64, 64));
}

} // namespace
