#include "BrowserTestSupport.h"
#include "app/LogText.h"
#include "app/SmartPreferences.h"
#include "browser/BusyWheel.h"
#include "forks/ForkStore.h"
#include "hexview/RsrcWin.h"
#include "platform/carbon/ResourceForkFixture.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCheckBox>
#include <QGlyphRun>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace browsertest;

namespace {

void forgetWindowPrefs()
{
    for (const char *key : {"MainWin.width", "MainWin.height", "update files", "add exts",
                            "ignore updated", "ignore other types"})
        App::Prefs().Remove(key);
}

// The tooltip that a pointer resting on the cell brings up, asked for as
// the system asks (a tooltip help event at the cell); empty when none shows.
QString toolTipOfCell(QAbstractItemView *view, const QModelIndex &cell)
{
    // A tooltip shown before hides itself first.
    QToolTip::hideText();
    if (!waits::until([] { return !QToolTip::isVisible(); }))
        return QStringLiteral("(an earlier tooltip stays)");
    const QPoint at = view->visualRect(cell).center();
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Whether the text is drawn whole in a column this wide: the style keeps a
// margin of its focus frame's width and one pixel on each side of a cell's
// text.
bool fitsColumn(const QWidget *view, int width, const QString &text)
{
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return QFontMetrics(view->font()).horizontalAdvance(text) <= width - 2 * margin;
}

} // namespace

TEST(MainWinLayout, OpensWithTheLayoutTextsAndStates)
{
    forgetWindowPrefs();
    Window w;
    EXPECT_EQ(w->windowTitle(), "textClipping and webloc Tarvelo");
    EXPECT_EQ(w->contentSize(), QSize(768, 400));

    struct Check {
        QCheckBox *box;
        const char *text;
        QRect geometry;
        bool checked;
    };
    const Check checks[] = {
        {w->updateChk, "&Update Files", QRect(10, 6, 106, 20), false},
        {w->addExtChk, "&Add Missing Extensions", QRect(128, 6, 184, 20), false},
        {w->ignoreUpdatedChk, "&Ignore Updated", QRect(324, 6, 131, 20), true},
        {w->ignoreOthersChk, "Ignore &Other Types", QRect(466, 6, 152, 20), true},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.box->text(), c.text);
        EXPECT_EQ(c.box->geometry(), c.geometry);
        EXPECT_EQ(c.box->isChecked(), c.checked);
        EXPECT_TRUE(c.box->isEnabled());
    }
    EXPECT_EQ(w->clearListBut->text(), "C&lear List");
    EXPECT_EQ(w->clearListBut->geometry(), QRect(681, 6, 81, 22));
    EXPECT_TRUE(w->clearListBut->isVisible());
    EXPECT_FALSE(w->clearListBut->isEnabled());
    EXPECT_EQ(w->stopBut->text(), "Stop");
    EXPECT_FALSE(w->stopBut->isVisible());
    EXPECT_FALSE(w->busyWheel->isVisible());
    EXPECT_EQ(w->lb->geometry(), QRect(0, 32, 768, 368));
    EXPECT_FALSE(w->lb->isVisible());
    EXPECT_EQ(w->infoTxt->geometry(), QRect(8, 53, 752, 339));
    EXPECT_TRUE(w->infoTxt->isVisible());
    EXPECT_TRUE(w->infoTxt->isReadOnly());

    const QHeaderView *h = w->lb->horizontalHeader();
    ASSERT_EQ(w->lb->model()->columnCount(), 4);
    const QStringList headings = {"Location", "Type", "New Ext", "Status"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(w->lb->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
    EXPECT_EQ(h->sectionSize(1), 140);
    EXPECT_EQ(h->sectionSize(2), 80);
    EXPECT_EQ(h->sectionSize(3), 120);
    EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(w->lb->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->lb->selectionMode(), QAbstractItemView::SingleSelection);
}

// Tab leaves the list and goes through the options in their stored order
// (Clear List takes no focus; Stop only while shown), and back; Shift+Tab
// goes the other way.
TEST(MainWinLayout, TabMovesThroughTheControlsInTheirStoredOrder)
{
    Window w;
    w->infoTxt->hide();
    w->lb->show();
    w->lb->rows()->enter(result(ResultSpec("/h/one")), QStringLiteral("text clipping"));
    w->lb->rows()->enter(result(ResultSpec("/h/two")), QStringLiteral("text clipping"));
    w->lb->rows()->endBatch();
    w->lb->setListIndex(0);
    struct Case {
        const char *name;
        bool stopShown;
        std::vector<QWidget *> order;
    };
    const Case cases[] = {
        {"between runs",
         false,
         {w->lb, w->updateChk, w->ignoreOthersChk, w->ignoreUpdatedChk, w->addExtChk, w->lb}},
        {"Stop shown",
         true,
         {w->lb, w->updateChk, w->ignoreOthersChk, w->ignoreUpdatedChk, w->stopBut, w->addExtChk,
          w->lb}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->stopBut->setVisible(c.stopShown);
        w->lb->setFocus();
        ASSERT_TRUE(waits::until([&] { return w->lb->hasFocus(); }));
        for (size_t i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), c.order[i]) << "Tab " << i;
        }
        for (size_t i = c.order.size() - 1; i > 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_EQ(QApplication::focusWidget(), c.order[i - 1]) << "Shift+Tab " << i;
        }
        // The list's selection stays where it was.
        EXPECT_EQ(w->lb->ListIndex(), 0);
    }
    w->stopBut->hide();
}

// Each option and Clear List has a mnemonic of its own, apart from the menu
// bar's, and Alt with its letter acts on it.
TEST(MainWinLayout, OptionsAndClearListHaveMnemonicsOfTheirOwn)
{
    forgetWindowPrefs();
    Window w;
    QList<QKeySequence> taken;
    for (QAction *menu : w->menuBar()->actions()) {
        const QKeySequence key = QKeySequence::mnemonic(menu->text());
        EXPECT_FALSE(key.isEmpty()) << menu->text().toStdString();
        taken << key;
    }
    for (QAbstractButton *b :
         std::initializer_list<QAbstractButton *>{w->updateChk, w->addExtChk, w->ignoreUpdatedChk,
                                                  w->ignoreOthersChk, w->clearListBut}) {
        SCOPED_TRACE(b->text().toStdString());
        const QKeySequence key = QKeySequence::mnemonic(b->text());
        EXPECT_FALSE(key.isEmpty());
        EXPECT_FALSE(taken.contains(key));
        taken << key;
    }
    w->updateChk->setFocus();
    ASSERT_TRUE(waits::until([&] { return w->updateChk->hasFocus(); }));
    const bool before = w->ignoreOthersChk->isChecked();
    // The button is clicked as shown pressed for a moment.
    QTest::keyClick(w->updateChk, Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(waits::until([&] { return w->ignoreOthersChk->isChecked() != before; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(waits::until([&] { return w->ignoreOthersChk->isChecked() == before; }));
    forgetWindowPrefs();
}

TEST(MainWinLayout, HelpTextHasItsEightParagraphs)
{
    const QString text = MainWin::helpText();
    EXPECT_EQ(text.size(), 896);
    EXPECT_EQ(text.toUtf8().size(), 910);
    const QStringList paragraphs = text.split("\r\r");
    ASSERT_EQ(paragraphs.size(), 8);
    EXPECT_EQ(paragraphs[2], "Options:");
    EXPECT_TRUE(paragraphs[6].contains(QString::fromUtf8("Icon\u240D files")));
    EXPECT_TRUE(paragraphs[7].endsWith(QString::fromUtf8("Show \u201CRead Me\u201D).")));
}

TEST(MainWinLayout, HeadingsStayAsTheyAreWhenARowIsSelected)
{
    Window w;
    w->infoTxt->hide();
    w->lb->show();
    w->lb->rows()->enter(result(ResultSpec("/h/one")), "Document");
    w->lb->rows()->endBatch();
    w->lb->setFocus();
    QHeaderView *h = w->lb->horizontalHeader();
    w->lb->setListIndex(-1);
    // The sections take their sizes once the events of showing are handled.
    QApplication::processEvents();
    const QImage unselected = h->grab().toImage();
    QTest::mouseClick(w->lb->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(20, w->lb->rowViewportPosition(0) + 3));
    ASSERT_EQ(w->lb->ListIndex(), 0);
    QApplication::processEvents();
    EXPECT_EQ(h->grab().toImage(), unselected);
}

// At the window's default size the list's columns hold a long kind, name
// extension and status whole; what a column still cuts (a long path, an
// error's reason, and in the Resource Browser a size of six digits or a
// long name) is told in full as the cell's tooltip, and there the columns
// may be widened.
TEST(MainWinLayout, ListCellsAreShownWholeOrToldInTheirTooltip)
{
    forgetWindowPrefs();
    Window w;
    ASSERT_EQ(w->contentSize(), QSize(768, 400));
    w->infoTxt->hide();
    w->lb->show();
    const QString deepPath = QStringLiteral("/Volumes/Archive/") +
                             QStringLiteral("Projects of the nineties/").repeated(8);
    // A status just too wide for the room the style's margins leave, though
    // narrower than its column.
    const int statusWidth = w->lb->columnWidth(ResultListModel::Status);
    QString edge = QStringLiteral("folder busy ");
    while (fitsColumn(w->lb, statusWidth, edge))
        edge += QLatin1Char('i');
    ASSERT_LT(QFontMetrics(w->lb->font()).horizontalAdvance(edge), statusWidth);
    const struct {
        QString location, type, newExt, status;
    } results[] = {
        {"/h/note", "Web Internet Location", "textClipping", "missing extension"},
        {"/h/Picture", "Finder document", "jpeg", "possibly wrong ext"},
        {deepPath + "note", "text clipping", "textClipping", "error: No space left on device"},
        {"/h/edge", "text clipping", "txt", edge},
    };
    for (const auto &r : results)
        w->lb->rows()->enter(result(ResultSpec(r.location.toUtf8()).ext(r.newExt).status(r.status)),
                             r.type);
    w->lb->rows()->endBatch();

    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("Resources"));
    ASSERT_TRUE(testfiles::writeFile(file, ""));
    const QByteArray longName = "A name longer than the column leaves room for";
    ASSERT_EQ(forks::writeResourceFork(
                  file, rsrcfixture::fork({{"TEXT",
                                            {{128, QByteArray("Short"), "Hi"},
                                             {129, longName, QByteArray(100000, 'x')}}}})),
              forks::Status::Ok);
    QPointer<RsrcWin> browser = new RsrcWin;
    ASSERT_TRUE(browser->ShowRsrc(FolderItem::fromNativePath(file)));
    browser->ListBox1()->setCurrentItem(browser->ListBox1()->topLevelItem(0));
    ASSERT_EQ(browser->ListBox2()->topLevelItemCount(), 2);
    EXPECT_EQ(browser->ListBox2()->header()->sectionResizeMode(1), QHeaderView::Interactive);
    QApplication::processEvents();

    struct List {
        const char *name;
        QAbstractItemView *view;
        std::function<int(int column)> width;
        std::vector<bool> whole;              // per row: every cell fits its column
        std::vector<std::pair<int, int>> cut; // cells (row, column) that must be cut
    };
    const List lists[] = {
        {"browser window",
         w->lb,
         [&w](int c) { return w->lb->columnWidth(c); },
         {true, true, false, false},
         {{2, ResultListModel::Location},
          {2, ResultListModel::Status},
          {3, ResultListModel::Status}}},
        {"Resource Browser",
         browser->ListBox2(),
         [&browser](int c) { return browser->ListBox2()->columnWidth(c); },
         {true, false},
         {{1, 2}}},
    };
    for (const List &list : lists) {
        SCOPED_TRACE(list.name);
        const QAbstractItemModel *model = list.view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int c = 0; c < model->columnCount(); ++c) {
                const QModelIndex cell = model->index(row, c);
                const QString text = cell.data().toString();
                SCOPED_TRACE(text.toStdString());
                const bool fits = fitsColumn(list.view, list.width(c), text);
                if (list.whole[size_t(row)]) {
                    EXPECT_TRUE(fits);
                }
                EXPECT_EQ(toolTipOfCell(list.view, cell).toStdString(),
                          fits ? std::string() : text.toStdString());
            }
        }
        for (const auto &[row, c] : list.cut)
            EXPECT_FALSE(
                fitsColumn(list.view, list.width(c), model->index(row, c).data().toString()));
    }
    // The Size column widens for the longest size listed.
    EXPECT_TRUE(fitsColumn(browser->ListBox2(), browser->ListBox2()->columnWidth(1), "100000"));
    browser->close();
}

namespace {

// CPU time of the calling thread so far, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The CPU time that painting the list's rows and showing each row's
// Location tooltip take, a few times over.
double listWorkSeconds(ListboxCopy *list)
{
    const double start = threadCpuSeconds();
    for (int pass = 0; pass < 5; ++pass) {
        list->viewport()->grab();
        for (int row = 0; row < list->ListCount(); ++row) {
            const QModelIndex cell = list->model()->index(row, ResultListModel::Location);
            const QPoint at = list->visualRect(cell).center();
            QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(list->viewport(), &event);
        }
    }
    const double work = threadCpuSeconds() - start;
    QToolTip::hideText();
    return work;
}

} // namespace

// A row shows a path of any length as its start and end around an
// ellipsis: the view lays out a few hundred characters, not the path, and
// costs about what a row of a path of a few hundred bytes does; the row
// keeps the whole path.
TEST(MainWinLayout, RowsOfVeryLongPathsShowTheirStartAndEnd)
{
    Window w;
    w->infoTxt->hide();
    w->lb->show();
    ResultListModel *rows = w->lb->rows();
    std::vector<QByteArray> shortPaths, longPaths;
    for (int i = 0; i < 6; ++i) {
        // Cut by the column too, so that each has its tooltip.
        shortPaths.push_back("/Volumes/Archive/" + QByteArray("A folder/").repeated(30) + "note " +
                             QByteArray::number(i));
        QByteArray path = "/Volumes/Archive \\ start/";
        while (path.size() < 100 * 1024)
            path += "A folder name of some length, \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x81/";
        longPaths.push_back(path + "note\t" + QByteArray::number(i) + " \xC3\xA9nd");
    }
    auto list = [&](const std::vector<QByteArray> &paths) {
        rows->clear();
        for (const QByteArray &path : paths)
            rows->enter(result(ResultSpec(path)), QStringLiteral("text clipping"));
        rows->endBatch();
        QApplication::processEvents();
    };

    list(shortPaths);
    listWorkSeconds(w->lb); // first use of the fonts and caches
    const double shortWork = listWorkSeconds(w->lb);
    list(longPaths);
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QByteArray &path = longPaths[size_t(row)];
        const QString shown = rows->index(row, ResultListModel::Location).data().toString();
        const QString escaped = QString::fromUtf8(logtext::escaped(path));
        EXPECT_LE(shown.size(), 400);
        EXPECT_TRUE(shown.startsWith(escaped.left(150))) << shown.left(160).toStdString();
        EXPECT_TRUE(shown.endsWith(escaped.right(150))) << shown.right(160).toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_EQ(rows->locationBytes(row), path);
        EXPECT_EQ(rows->RowTag(row)->f->NativePath(), path);
        // The tooltip tells the row's text, not the whole path.
        EXPECT_EQ(toolTipOfCell(w->lb, rows->index(row, ResultListModel::Location)), shown);
    }
    const double longWork = listWorkSeconds(w->lb);
    std::fprintf(stderr, "short paths: %.4f s, long paths: %.4f s\n", shortWork, longWork);
    EXPECT_LE(longWork, 4 * std::max(shortWork, 0.02));
}

TEST(MainWinLayout, HelpTextShowsTheCarriageReturnSymbol)
{
    Window w;
    QTextDocument *doc = w->infoTxt->document();
    doc->documentLayout()->documentSize(); // lays the text out
    const int at = doc->toPlainText().indexOf(QChar(0x240D));
    ASSERT_GE(at, 0);
    const QTextBlock block = doc->findBlock(at);
    ASSERT_TRUE(block.layout());
    const QList<QGlyphRun> runs = block.layout()->glyphRuns(at - block.position(), 1);
    ASSERT_EQ(runs.size(), 1);
    // A font that has the character draws it, not a missing-glyph box.
    EXPECT_TRUE(runs[0].rawFont().supportsCharacter(0x240Du))
        << runs[0].rawFont().familyName().toStdString();
    ASSERT_EQ(runs[0].glyphIndexes().size(), 1);
    EXPECT_NE(runs[0].glyphIndexes()[0], 0u);
}

TEST(MainWinLayout, BusyWheelAndStopAreCentredWithTruncation)
{
    Window w;
    struct Case {
        QSize size;
        QPoint wheel, stop;
    };
    const Case cases[] = {
        {{768, 400}, {368, 184}, {344, 236}},
        {{769, 401}, {368, 184}, {344, 236}},
        {{64, 64}, {16, 16}, {-8, 68}},
        {{65, 64}, {16, 16}, {-7, 68}},
    };
    for (const Case &c : cases) {
        w->setContentSize(c.size);
        QApplication::processEvents();
        ASSERT_EQ(w->contentSize(), c.size);
        EXPECT_EQ(w->busyWheel->pos(), c.wheel) << c.size.width();
        EXPECT_EQ(w->stopBut->pos(), c.stop) << c.size.width();
    }
    // At the minimum size the list and help text still fill the area below
    // the options, and Clear List keeps 6 pixels to the right edge.
    EXPECT_EQ(w->lb->geometry(), QRect(0, 32, 65, 32));
    EXPECT_EQ(w->infoTxt->geometry().left(), 8);
    EXPECT_EQ(w->clearListBut->geometry().right() + 1, 65 - 6);
}

TEST(MainWinPreferences, DefaultsCreateNoKeys)
{
    forgetWindowPrefs();
    Window w;
    // The size that the opening set reaches the content only when the window
    // is shown (which the shown window has behind it), and that late size
    // change is not stored either: once its events are handled, no size
    // waits to be stored.
    ASSERT_TRUE(waits::until([&] { return !w->resizeSettling(); }));
    for (const char *key : {"MainWin.width", "MainWin.height", "update files", "add exts",
                            "ignore updated", "ignore other types"})
        EXPECT_FALSE(App::Prefs().HasKey(key)) << key;
}

TEST(MainWinPreferences, StoredValuesAreRestored)
{
    forgetWindowPrefs();
    SmartPreferences &p = App::Prefs();
    p.Value("MainWin.width", qint64(500));
    p.Value("MainWin.height", qint64(300));
    p.Value("update files", true);
    p.Value("add exts", true);
    p.Value("ignore updated", false);
    p.Value("ignore other types", false);
    Window w;
    EXPECT_EQ(w->contentSize(), QSize(500, 300));
    EXPECT_TRUE(w->updateChk->isChecked());
    EXPECT_TRUE(w->addExtChk->isChecked());
    EXPECT_FALSE(w->ignoreUpdatedChk->isChecked());
    EXPECT_FALSE(w->ignoreOthersChk->isChecked());
    forgetWindowPrefs();
}

// A stored size is taken within the screen's available area, frame
// included, and the frame lies within it; what is no positive number keeps
// the default.
TEST(MainWinPreferences, StoredSizeStaysWithinTheScreen)
{
    forgetWindowPrefs();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize available = area.size();
    const struct {
        QVariant width, height;
        QSize expected; // (-1, -1): the available area, less the menu bar and frame
    } cases[] = {
        {qint64(32000), qint64(32000), QSize(-1, -1)}, {qint64(1) << 40, 1e300, QSize(-1, -1)},
        {std::nan(""), -5, QSize(768, 400)},           {QStringLiteral("wide"), 0, QSize(768, 400)},
        {qint64(10), qint64(300), QSize(64, 300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width.toString().toStdString());
        App::Prefs().Value("MainWin.width", c.width);
        App::Prefs().Value("MainWin.height", c.height);
        Window w;
        const int bar = w->menuBar()->isNativeMenuBar() ? 0 : w->menuBar()->sizeHint().height();
        const QMargins frame = w->windowHandle()->frameMargins();
        const QSize expected = c.expected.width() < 0
                                   ? QSize(available.width() - frame.left() - frame.right(),
                                           available.height() - bar - frame.top() - frame.bottom())
                                   : c.expected;
        EXPECT_EQ(w->contentSize(), expected);
        EXPECT_TRUE(waits::until([&] { return area.contains(w->frameGeometry()); }))
            << "frame at " << w->frameGeometry().x() << "," << w->frameGeometry().y();
    }
    forgetWindowPrefs();
}

TEST(MainWinPreferences, IgnoreOptionsAndSizeAreWrittenOnChange)
{
    forgetWindowPrefs();
    Window w;
    QTest::mouseClick(w->ignoreUpdatedChk, Qt::LeftButton);
    EXPECT_EQ(App::Prefs().Value("ignore updated", true, false), QVariant(false));
    QTest::mouseClick(w->ignoreOthersChk, Qt::LeftButton);
    EXPECT_EQ(App::Prefs().Value("ignore other types", true, false), QVariant(false));
    // The two update options are never written.
    QTest::mouseClick(w->updateChk, Qt::LeftButton);
    EXPECT_FALSE(App::Prefs().HasKey("update files"));

    w->setContentSize(QSize(600, 350));
    EXPECT_TRUE(waits::until([] { return App::Prefs().HasKey("MainWin.height"); }));
    EXPECT_EQ(App::Prefs().Value("MainWin.width", 0, false).toInt(), 600);
    EXPECT_EQ(App::Prefs().Value("MainWin.height", 0, false).toInt(), 350);
    forgetWindowPrefs();
}

TEST(MainWinPreferences, SizeIsStoredWhenTheWindowClosesRightAfterAResize)
{
    forgetWindowPrefs();
    Window w;
    w->setContentSize(QSize(610, 330));
    w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.get());
    EXPECT_EQ(App::Prefs().Value("MainWin.width", 0, false).toInt(), 610);
    EXPECT_EQ(App::Prefs().Value("MainWin.height", 0, false).toInt(), 330);
    forgetWindowPrefs();

    // Closing without a resize stores nothing.
    Window other;
    other->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(App::Prefs().HasKey("MainWin.width"));
}
