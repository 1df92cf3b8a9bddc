#include "app/Application.h"
#include "app/MenuBar1.h"
#include "framework/MenuDispatcher.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Stands in for the browser window: records what is queued on it.
class FakeBrowser : public QWidget {
public:
    std::vector<QByteArray> queued;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<Application>();
        app->setBrowserHooks({[this]() -> QWidget * {
                                  auto w = std::make_unique<FakeBrowser>();
                                  w->show();
                                  browsers.push_back(std::move(w));
                                  return browsers.back().get();
                              },
                              [](QWidget *w, const FolderItemPtr &f) {
                                  auto *b = dynamic_cast<FakeBrowser *>(w);
                                  if (b)
                                      b->queued.push_back(f->NativePath());
                                  return b != nullptr;
                              }});
        app->setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    static FolderItemPtr item(const char *path) { return FolderItem::fromNativePath(path); }

    std::vector<std::unique_ptr<FakeBrowser>> browsers;
    std::unique_ptr<Application> app;
    QList<QUrl> opened;
};

} // namespace

TEST_F(ApplicationTest, OpenDocumentWithNoBrowserMakesOne)
{
    auto about = std::make_unique<QWidget>();
    about->show();
    app->OpenDocument(item("/tmp/a"));
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->queued, std::vector<QByteArray>({"/tmp/a"}));
}

TEST_F(ApplicationTest, OpenDocumentGoesToFrontBrowserPastOtherWindows)
{
    app->NewDocument();
    app->NewDocument();
    auto other = std::make_unique<QWidget>();
    other->show();
    app->OpenDocument(item("/tmp/b"));
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_TRUE(browsers[0]->queued.empty());
    EXPECT_EQ(browsers[1]->queued, std::vector<QByteArray>({"/tmp/b"}));
}

TEST_F(ApplicationTest, LaunchDocumentsArriveTogetherInOneWindow)
{
    app->deliverLaunchDocuments({item("/tmp/1"), item("/tmp/2"), item("/tmp/3")});
    EXPECT_TRUE(browsers.empty()); // not before the event loop runs
    QApplication::processEvents();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->queued, std::vector<QByteArray>({"/tmp/1", "/tmp/2", "/tmp/3"}));
}

TEST_F(ApplicationTest, LaunchWithoutDocumentsOpensANewBrowser)
{
    app->deliverLaunchDocuments({});
    QApplication::processEvents();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_TRUE(browsers[0]->queued.empty());
}

TEST_F(ApplicationTest, MenuHandlersAnswerHandled)
{
    MenuDispatcher &d = MenuDispatcher::instance();
    EXPECT_TRUE(d.dispatch("FileNewBrowser"));
    EXPECT_TRUE(d.dispatch("FileNewBrowser"));
    EXPECT_EQ(browsers.size(), 2u);

    EXPECT_TRUE(d.dispatch("HelpShowReadMe"));
    EXPECT_TRUE(d.dispatch("HelpVisitWebSite"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0],
              QUrl::fromLocalFile(qEnvironmentVariable("TARVELO_RESOURCES_DIR") + "/Read Me.html"));
    EXPECT_EQ(opened[1], Application::WebSite());
}

TEST_F(ApplicationTest, ArgumentsBecomeExistingItemsWithTheirBytes)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray odd = base + "/caf\xE9";
    QFile(QFile::decodeName(base + "/plain")).open(QIODevice::WriteOnly);
    ASSERT_EQ(::close(::creat(odd.constData(), 0644)), 0);
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    ASSERT_EQ(::chdir(base.constData()), 0);
    const auto items = Application::documentsFromArguments({"plain", odd, "missing", base + "/"});
    ASSERT_EQ(::chdir(cwd.constData()), 0);
    ::unlink(odd.constData()); // QTemporaryDir cannot name it
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->NativePath(), base + "/plain");
    EXPECT_EQ(items[1]->NativePath(), odd);
    EXPECT_EQ(items[2]->NativePath(), base);
}

TEST_F(ApplicationTest, CtrlNOpensANewBrowserFromAnyWindow)
{
    QWidget other;
    MenuBar1::instance().installOn(&other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(browsers.size(), 1u);
}
