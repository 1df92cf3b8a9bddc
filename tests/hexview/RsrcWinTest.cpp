// The Resource Browser: its lists of types and resources, the data window a
// double-click opens, the name test's beep, drops, and the failure message.
#include "hexview/RsrcWin.h"

#include "forks/ForkStore.h"
#include "hexview/HexBeep.h"
#include "hexview/HexBlockViewer.h"
#include "hexview/HexWin.h"
#include "platform/carbon/ResourceForkFixture.h"
#include "resfork/Helpers.h"
#include "support/AppleDoubleFixture.h"
#include "support/CappedChecks.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using rsrcfixture::Res;

namespace {

class RsrcWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hexview::SetBeepHandler([this] { ++beeps; });
        Helpers::setDialogRunner([this](QMessageBox &box, QWidget *) {
            messages << box.text();
            explanations << box.informativeText();
            return box.buttons().value(0);
        });
    }
    void TearDown() override
    {
        Helpers::setDialogRunner(nullptr);
        hexview::SetBeepHandler({});
        delete win;
        qDeleteAll(dataWindows());
    }

    QByteArray path(const char *name) const { return QFile::encodeName(dir.path()) + '/' + name; }

    FolderItemPtr withFork(const char *name, const QByteArray &fork)
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, "data"));
        EXPECT_EQ(forks::writeResourceFork(p, fork), forks::Status::Ok);
        return FolderItem::fromNativePath(p);
    }

    // Types in an order that is not sorted, a negative ID, a large
    // resource, an empty one, a Mac Roman name and two resources sharing a
    // name.
    FolderItemPtr sample(const char *name = "sample")
    {
        return withFork(name, rsrcfixture::fork({
                                  {"TEXT", {{128, QByteArray("caf\x8e"), "Hello"}}},
                                  {"styl",
                                   {{-1, std::nullopt, QByteArray(70000, 'x')},
                                    {0, QByteArray("twin"), "first"},
                                    {5, QByteArray("twin"), "second"},
                                    {7, std::nullopt, ""}}},
                                  {"ICN#", {{256, std::nullopt, "icon"}}},
                              }));
    }

    static QStringList column(const QTreeWidget *list, int col)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(col);
        return out;
    }

    void selectRow(QTreeWidget *list, int row)
    {
        if (row < 0)
            list->clearSelection();
        else
            list->setCurrentItem(list->topLevelItem(row));
    }

    static QList<HexWin *> dataWindows()
    {
        QList<HexWin *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *h = qobject_cast<HexWin *>(w))
                out << h;
        return out;
    }

    static QMimeData *drag(const QList<QByteArray> &paths)
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QByteArray &p : paths)
            urls << QUrl::fromLocalFile(QFile::decodeName(p));
        data->setUrls(urls);
        return data;
    }

    QTemporaryDir dir;
    int beeps = 0;
    QStringList messages;
    QStringList explanations; // the reason below each message
    QPointer<RsrcWin> win = new RsrcWin;
};

TEST_F(RsrcWinTest, LayoutIsVisibleFromTheStart)
{
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowTitle(), "Resource Browser");
    EXPECT_EQ(win->ListBox1()->columnCount(), 1);
    EXPECT_TRUE(win->ListBox1()->isHeaderHidden());
    const QTreeWidgetItem *header = win->ListBox2()->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2)}),
              QStringList({"ID", "Size", "Name"}));
    EXPECT_TRUE(win->acceptDrops());

    // 300 x 300 below the window's own menu bar, the lists 12 pixels apart.
    EXPECT_EQ(win->centralWidget()->size(), QSize(300, 300));
    EXPECT_EQ(win->ListBox1()->geometry(), QRect(0, 0, 65, 300));
    EXPECT_EQ(win->ListBox2()->geometry(), QRect(77, 0, 223, 300));
}

TEST_F(RsrcWinTest, ListsTypesInForkOrderAndResourcesOfTheSelectedType)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"TEXT", "styl", "ICN#"}));
    EXPECT_EQ(win->ListBox2()->topLevelItemCount(), 0);

    selectRow(win->ListBox1(), 1);
    EXPECT_EQ(column(win->ListBox2(), 0), QStringList({"-1", "0", "5", "7"}));
    EXPECT_EQ(column(win->ListBox2(), 1), QStringList({"70000", "5", "6", "0"}));
    EXPECT_EQ(column(win->ListBox2(), 2), QStringList({"", "twin", "twin", ""}));

    selectRow(win->ListBox1(), 0);
    EXPECT_EQ(column(win->ListBox2(), 2), QStringList({QString::fromUtf8("caf\u00e9")}));

    selectRow(win->ListBox1(), -1);
    EXPECT_EQ(win->ListBox2()->topLevelItemCount(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

// Past the 32,767 that the classic calls count in 16 bits (a type may hold
// 65,536; types, whose reference lists start within 64 KiB of their list,
// stay far fewer).
TEST_F(RsrcWinTest, ListsEveryResourceTheMapHolds)
{
    ASSERT_TRUE(win->ShowRsrc(withFork("resources", rsrcfixture::oneTypeFork(40000, 4, true))));
    selectRow(win->ListBox1(), 0);
    const QTreeWidget *list = win->ListBox2();
    ASSERT_EQ(list->topLevelItemCount(), 40000);
    EXPECT_EQ(list->topLevelItem(32767)->text(0), "32767");
    EXPECT_EQ(list->topLevelItem(32768)->text(0), "-32768");
    EXPECT_EQ(list->topLevelItem(39999)->text(1), "4");
}

// Each shape at two sizes, listed as a user shows it: the larger costs no
// more than its size allows. Names, IDs and sizes come from the map, so
// references that all name one large item cost nothing for its size.
TEST_F(RsrcWinTest, ListingCostGrowsLinearlyWithTheFork)
{
    struct Shape {
        const char *name;
        QByteArray (*make)(int n);
        int n;
        bool typeRows; // the shape is in the type list
    };
    const Shape shapes[] = {
        {"references to one item",
         [](int n) { return rsrcfixture::oneTypeFork(n, 1024 * n, true); }, 128, false},
        {"resources of one type", [](int n) { return rsrcfixture::oneTypeFork(n, 16, false); },
         1000, false},
        {"types", [](int n) { return rsrcfixture::sharedItemFork(n, "item"); }, 50, true},
        {"resources of one ID",
         [](int n) {
             return rsrcfixture::fork(
                 {{"TEXT", std::vector<Res>(size_t(n), Res{128, std::nullopt, "item"})}});
         },
         1000, false},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        EXPECT_TRUE(childprocess::growsLinearly(
            shape.name,
            [&](int n) {
                ASSERT_TRUE(win->ShowRsrc(withFork("grown", shape.make(n))));
                selectRow(win->ListBox1(), 0);
                EXPECT_EQ((shape.typeRows ? win->ListBox1() : win->ListBox2())->topLevelItemCount(),
                          n);
            },
            shape.n));
    }
}

// Two resources of one type may share an ID: each row gives its own bytes,
// and a name test compares the row's own.
TEST_F(RsrcWinTest, ResourcesThatShareAnIdShowTheirOwnBytes)
{
    ASSERT_TRUE(
        win->ShowRsrc(withFork("twins", rsrcfixture::fork({{"TEXT",
                                                            {{128, std::nullopt, "first"},
                                                             {128, QByteArray("b"), "next"},
                                                             {128, QByteArray("b"), "b"}}}}))));
    selectRow(win->ListBox1(), 0);
    EXPECT_EQ(column(win->ListBox2(), 0), QStringList({"128", "128", "128"}));
    EXPECT_EQ(column(win->ListBox2(), 1), QStringList({"5", "4", "1"}));
    const QByteArray expected[] = {"first", "next", "b"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        beeps = 0;
        selectRow(win->ListBox2(), row);
        // The last row's name leads to the one before it.
        EXPECT_EQ(beeps, row == 2 ? 1 : 0);
        win->ListBox2_DoubleClick();
        const QList<HexWin *> opened = dataWindows();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0]->windowTitle(), "Data for: TEXT #128");
        EXPECT_EQ(opened[0]->hexView()->GetBytes(0, expected[row].size()), expected[row]);
        EXPECT_EQ(opened[0]->hexView()->hexCanvas_GetTotalDataLength(), expected[row].size());
        delete opened[0];
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(RsrcWinTest, ANameThatLeadsToOtherBytesBeeps)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    selectRow(win->ListBox1(), 1);
    const struct {
        int row;
        int beeps;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}};
    for (const auto &c : cases) {
        beeps = 0;
        selectRow(win->ListBox2(), c.row);
        EXPECT_EQ(beeps, c.beeps) << "row " << c.row;
    }
}

TEST_F(RsrcWinTest, DoubleClickOpensADataWindowWithTheBytes)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    selectRow(win->ListBox1(), 0);
    QTreeWidget *list = win->ListBox2();
    const QRect cell = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());

    const QList<HexWin *> opened = dataWindows();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0]->windowTitle(), "Data for: TEXT #128");
    EXPECT_EQ(opened[0]->hexView()->hexCanvas_GetTotalDataLength(), 5);
    EXPECT_EQ(opened[0]->hexView()->GetBytes(0, 5), "Hello");

    // The data window lives on after the Resource Browser closes.
    win->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win.isNull());
    EXPECT_EQ(dataWindows().size(), 1);
}

TEST_F(RsrcWinTest, EmptyResourceOrNoRowOpensNothing)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    selectRow(win->ListBox1(), 1);
    QTreeWidget *list = win->ListBox2();

    // Below the last row: no row is hit, nothing happens.
    const QRect last = list->visualItemRect(list->topLevelItem(3));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, 100));
    EXPECT_TRUE(messages.isEmpty());

    selectRow(list, 3);
    win->ListBox2_DoubleClick();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(messages, QStringList({"There is no data in this resource"}));
    EXPECT_TRUE(dataWindows().isEmpty());
}

TEST_F(RsrcWinTest, NewForkEmptiesTheResourceList)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    selectRow(win->ListBox1(), 1);
    ASSERT_EQ(win->ListBox2()->topLevelItemCount(), 4);

    ASSERT_TRUE(win->ShowRsrc(withFork("other", rsrcfixture::fork({{"URL ", {{256, {}, "u"}}}}))));
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"URL "}));
    EXPECT_EQ(win->ListBox2()->topLevelItemCount(), 0);
    win->ListBox2_DoubleClick();
    EXPECT_TRUE(messages.isEmpty()) << "no type is current any more";
}

TEST_F(RsrcWinTest, FileWithoutForkShowsEmptyListsSilently)
{
    // No companion; and a companion as a Mac makes it for a file without
    // resources: Finder info, then a fork entry of length 0.
    const struct {
        const char *name;
        std::optional<QByteArray> companion;
    } cases[] = {
        {"plain", std::nullopt},
        {"empty fork entry",
         fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}, {2, QByteArray()}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(win->ShowRsrc(sample()));
        const QByteArray p = path(c.name);
        ASSERT_TRUE(testfiles::writeFile(p, "just data"));
        if (c.companion) {
            ASSERT_TRUE(testfiles::writeFile(forks::companionPath(p), *c.companion));
        }
        EXPECT_TRUE(win->ShowRsrc(FolderItem::fromNativePath(p)));
        EXPECT_EQ(win->ListBox1()->topLevelItemCount(), 0);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(RsrcWinTest, DamagedForkGivesTheFailureMessage)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    const struct {
        const char *name;
        QByteArray companion;
    } cases[] = {
        {"bad companion", QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00garbage", 15)},
        {"bad map", fixture::companion({{2, QByteArray(300, '\x7f')}})},
    };
    for (const auto &c : cases) {
        const QByteArray p = path(c.name);
        ASSERT_TRUE(testfiles::writeFile(p, "data"));
        ASSERT_TRUE(testfiles::writeFile(forks::companionPath(p), c.companion));
        messages.clear();
        EXPECT_FALSE(win->ShowRsrc(FolderItem::fromNativePath(p))) << c.name;
        EXPECT_EQ(messages, QStringList({QString("Failed to read resources of ") + c.name}));
        EXPECT_TRUE(win->isVisible());
    }
    messages.clear();
    EXPECT_FALSE(win->ShowRsrc(nullptr));
    EXPECT_EQ(messages, QStringList({"Failed to read resources of "}));

    // The lists still show the fork shown before, and read from it.
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"TEXT", "styl", "ICN#"}));
    selectRow(win->ListBox1(), 0);
    EXPECT_EQ(column(win->ListBox2(), 1), QStringList({"5"}));
}

// Below the fixed message, the reader's reason: a map that breaks the
// format, a fork larger than the program loads.
TEST_F(RsrcWinTest, FailureMessageGivesTheReadersReason)
{
    const QByteArray badMap = rsrcfixture::fork({{"TEXT", {{128, std::nullopt, "text"}}}})
                                  .replace(4, 4, QByteArray("\x7f\0\0\0", 4));
    const QByteArray large = rsrcfixture::fork(
        {{"TEXT", {{128, std::nullopt, QByteArray(forks::kMaxLoadedForkSize, 'x')}}}});
    const struct {
        const char *name;
        QByteArray fork;
        QString reason;
    } cases[] = {
        {"bad map", badMap, "damaged resource fork (map past end of fork)"},
        {"large", large,
         QStringLiteral("resource fork of %1 bytes is too large to load").arg(large.size())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        explanations.clear();
        const QByteArray p = path(c.name);
        ASSERT_TRUE(testfiles::writeFile(p, "data"));
        ASSERT_TRUE(
            testfiles::writeFile(forks::companionPath(p), fixture::companion({{2, c.fork}})));
        EXPECT_FALSE(win->ShowRsrc(FolderItem::fromNativePath(p)));
        EXPECT_EQ(messages, QStringList({QString("Failed to read resources of ") + c.name}));
        EXPECT_EQ(explanations, QStringList({c.reason}));
    }
}

// A companion that is there but cannot be read (here a symbolic link,
// which is never read through) is no file without resources.
TEST_F(RsrcWinTest, CompanionThatCannotBeReadGivesTheFailureMessage)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    const QByteArray p = path("linked");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    ASSERT_EQ(::symlink(forks::companionPath(path("sample")).constData(),
                        forks::companionPath(p).constData()),
              0);
    messages.clear();
    EXPECT_FALSE(win->ShowRsrc(FolderItem::fromNativePath(p)));
    EXPECT_EQ(messages, QStringList({"Failed to read resources of linked"}));
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"TEXT", "styl", "ICN#"}));
}

TEST_F(RsrcWinTest, DropsShowFilesAndRefuseFolders)
{
    const QByteArray folder = path("folder");
    const QByteArray app = path("Some.app");
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(app.constData(), 0755), 0);
    ASSERT_EQ(::symlink(folder.constData(), path("folder alias").constData()), 0);
    ASSERT_EQ(::symlink(path("gone").constData(), path("dangling").constData()), 0);
    sample("first");
    withFork("second", rsrcfixture::fork({{"STR ", {{1, {}, "s"}}}}));
    ASSERT_TRUE(testfiles::writeFile(path("damaged"), "data"));
    ASSERT_TRUE(testfiles::writeFile(forks::companionPath(path("damaged")),
                                     fixture::companion({{2, QByteArray(300, '\x7f')}})));

    std::unique_ptr<QMimeData> data(
        drag({path("first"), path("second"), folder, app, path("folder alias"), path("dangling"),
              path("damaged")}));
    QDragEnterEvent enter(QPoint(150, 150), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(win, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(150, 150), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(win, &drop);
    // The drop is accepted and over before any message box opens: the
    // application the drag came from is not held by a modal loop.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(messages.isEmpty());
    data.reset(); // the drag's data is gone once the drop has returned

    const QString refused = "Can't handle directories or bundles (this includes .app items)";
    const QStringList expected = {refused, refused, refused, "Failed to read resources of damaged"};
    EXPECT_TRUE(waits::until([&] { return messages.size() >= expected.size(); }));
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"STR "}));
}

TEST_F(RsrcWinTest, FileCloseClosesTheWindow)
{
    EXPECT_FALSE(win->_FileClose_Action());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win.isNull());
}

} // namespace

// Resources that share a name share one text of it, and the Size column is
// wide enough for the longest size listed (a 1 MB resource's seven digits
// are cut at the default width).
TEST_F(RsrcWinTest, SharedNamesShareTheirTextAndSizesAreShownWhole)
{
    ASSERT_TRUE(win->ShowRsrc(
        withFork("sizes", rsrcfixture::fork({{"TEXT",
                                              {{1, QByteArray("twin"), QByteArray(1000000, 'x')},
                                               {2, QByteArray("twin"), "second"}}}}))));
    selectRow(win->ListBox1(), 0);
    const QTreeWidget *list = win->ListBox2();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const QString first = list->topLevelItem(0)->text(2);
    const QString second = list->topLevelItem(1)->text(2);
    EXPECT_EQ(first, "twin");
    EXPECT_EQ(first.constData(), second.constData());
    EXPECT_EQ(list->topLevelItem(0)->text(1), "1000000");
    EXPECT_GT(list->columnWidth(1), list->fontMetrics().horizontalAdvance("1000000"));
    EXPECT_GE(list->columnWidth(1), 50);
}

// A file deleted since it was listed is no file without resources.
TEST_F(RsrcWinTest, AFileThatIsGoneGivesTheFailureMessage)
{
    ASSERT_TRUE(win->ShowRsrc(sample()));
    const QByteArray p = path("gone");
    ASSERT_TRUE(testfiles::writeFile(p, "data"));
    const FolderItemPtr item = FolderItem::fromNativePath(p);
    ASSERT_EQ(::unlink(p.constData()), 0);
    messages.clear();
    explanations.clear();
    EXPECT_FALSE(win->ShowRsrc(item));
    EXPECT_EQ(messages, QStringList({"Failed to read resources of gone"}));
    EXPECT_EQ(explanations, QStringList({QString::fromLocal8Bit(std::strerror(ENOENT))}));
    EXPECT_EQ(column(win->ListBox1(), 0), QStringList({"TEXT", "styl", "ICN#"}));
}
