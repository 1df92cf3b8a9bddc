/*
 * Drives the About window through the menu dispatcher and the Application. It checks that one
 * window opens with its texts and comes forward when asked for again, that every label fits its
 * text, and that the link opens only for a click that ends inside it. SetUp installs a URL opener
 * that records URLs, so the tests can check what would have opened.
 */
#include "app/AboutWin.h"
#include "app/Application.h"
#include "app/ShowURLText.h"
#include "app/WindowMenuItems.h"
#include "app/WindowsMenu.h"
#include "framework/MenuDispatcher.h"
#include "framework/WindowRegistry.h"
#include "support/Waits.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class AboutWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<Application>();
        // Returning true reports the URL as opened, so the link acts as if a browser had taken it.
        app->setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        if (AboutWin *w = about())
            w->close();
        // Lets pending closes and deletions run before the next test builds a new Application.
        QApplication::processEvents();
    }

    static AboutWin *about()
    {
        // Searches the registered windows by type; null when no About window is open.
        for (QWidget *w : WindowRegistry::instance().windows())
            if (auto *a = qobject_cast<AboutWin *>(w))
                return a;
        return nullptr;
    }

    std::unique_ptr<Application> app;
    QList<QUrl> opened;
};

// Sends one mouse event to the label at a position of its own.
void mouse(ShowURLText *label, QEvent::Type type, QPointF pos)
{
    // Presses and releases name the left button as the one that changed, while moves name none;
    // the left button counts as held except on release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, label->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &event);
}

} // namespace

TEST_F(AboutWinTest, AboutCommandShowsOneWindowWithItsTexts)
{
    ASSERT_TRUE(MenuDispatcher::instance().dispatch("AppAbout"));
    // A guarded pointer turns null once File > Close deletes the window, which the last check
    // waits for.
    QPointer<AboutWin> w = about();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "About ");
    EXPECT_EQ(w->size(), QSize(244, 186));
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(w->versTxt()->text(), exe + "\nVersion 1.0 (64 bit)");
    EXPECT_EQ(w->builtTxt()->text(), "Built with Qt " QT_VERSION_STR);
    EXPECT_FALSE(w->StaticText1()->text().isEmpty());
    EXPECT_EQ(w->ShowURLText1()->text(), "https://www.corvane.com/tarvelo/");
    EXPECT_EQ(w->ShowURLText1()->URL(), Application::WebSite().toString());
    EXPECT_EQ(w->ShowURLText1()->toolTip(), w->ShowURLText1()->URL());
    EXPECT_EQ(w->ShowURLText1()->TextColor(), QColor::fromRgb(ShowURLText::LinkColor));

    // A document window: listed in the Window menu, no minimise button.
    WindowsMenu::instance().updateEnabling();
    bool listed = false;
    for (QAction *a : WindowsMenu::instance().actions())
        listed |= qobject_cast<WindowMenuItem *>(a) && a->text() == "About ";
    EXPECT_TRUE(listed);
    EXPECT_FALSE(WindowsMenu::instance().actions().at(0)->isEnabled());

    // Asked for again, the same window comes forward.
    auto other = std::make_unique<QWidget>();
    // Another window in front first, so the check below shows that About came forward rather than
    // simply staying in front.
    other->show();
    ASSERT_TRUE(MenuDispatcher::instance().dispatch("AppAbout"));
    EXPECT_EQ(about(), w.data());
    EXPECT_EQ(WindowRegistry::instance().front(), w.data());

    // File > Close in front closes it.
    w->activateWindow();
    // FileClose acts on the active window, so the test waits until About really is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, waits::kBackstopSeconds * 1000));
    EXPECT_TRUE(MenuDispatcher::instance().dispatch("FileClose"));
    EXPECT_TRUE(waits::promptly([&] { return w.isNull(); }));
}

// Every label shows its whole text: each line fits the label's width, and
// all lines fit its height.
TEST_F(AboutWinTest, EveryLabelShowsItsWholeText)
{
    app->AppAbout();
    AboutWin *w = about();
    ASSERT_TRUE(w);
    for (const QLabel *label : {w->StaticText1(), w->versTxt(), w->builtTxt(),
                                static_cast<QLabel *>(w->ShowURLText1())}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->font().pixelSize(), 12);
        const QFontMetrics metrics(label->font());
        const QRect area = label->contentsRect();
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), area.width()) << line.toStdString();
        // The label's height must hold every line: for example, two lines need twice the line
        // spacing.
        EXPECT_LE(lines.size() * metrics.lineSpacing(), area.height());
    }
    // StaticText1 holds exactly two lines.
    EXPECT_EQ(w->StaticText1()->text().count(QLatin1Char('\n')), 1);
}

TEST_F(AboutWinTest, LinkOpensOnlyWhenTheClickEndsInside)
{
    app->AppAbout();
    ShowURLText *link = about()->ShowURLText1();
    const QColor blue = QColor::fromRgb(ShowURLText::LinkColor);
    const QColor red = QColor::fromRgb(ShowURLText::PressedColor);
    const qreal w = link->width(), h = link->height();
    int actions = 0;
    QObject::connect(link, &ShowURLText::Action, [&] { ++actions; });

    // Presses on the edges are not taken.
    for (const QPointF edge : {QPointF(0, 5), QPointF(5, 0), QPointF(w, 5), QPointF(5, h)}) {
        mouse(link, QEvent::MouseButtonPress, edge);
        EXPECT_EQ(link->TextColor(), blue);
        mouse(link, QEvent::MouseButtonRelease, QPointF(5, 5));
    }
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(opened.isEmpty());

    // Press, drag out, release outside: nothing opens, no underline.
    mouse(link, QEvent::MouseButtonPress, QPointF(5, 5));
    EXPECT_EQ(link->TextColor(), red);
    // While the button is still down, leaving the label brings back the plain colour without an
    // underline.
    mouse(link, QEvent::MouseMove, QPointF(w + 10, 5));
    EXPECT_EQ(link->TextColor(), blue);
    EXPECT_FALSE(link->Underline());
    mouse(link, QEvent::MouseButtonRelease, QPointF(w + 10, 5));
    EXPECT_EQ(link->TextColor(), blue);
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(opened.isEmpty());

    // Press, out and back in, release inside: opens once.
    mouse(link, QEvent::MouseButtonPress, QPointF(5, 5));
    mouse(link, QEvent::MouseMove, QPointF(5, h + 10));
    // Coming back in while still pressed restores the pressed colour and the underline, so the
    // release here counts as a click.
    mouse(link, QEvent::MouseMove, QPointF(6, 6));
    EXPECT_EQ(link->TextColor(), red);
    EXPECT_TRUE(link->Underline());
    mouse(link, QEvent::MouseButtonRelease, QPointF(6, 6));
    EXPECT_EQ(link->TextColor(), blue);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(opened, QList<QUrl>({Application::WebSite()}));

    // Hovering underlines.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->Underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->Underline());
}
