// The preview loader's worker as the panel uses it: a slow decode, held
// at a write point of the test's own (the image read hook), and a new item
// that cancels it. Threaded code: also built with ThreadSanitizer, so no
// test here forks.
#include "PanelTestSupport.h"

#include "quicklook/PreviewLoader.h"
#include "quicklook/QLPreviewPanel.h"
#include "quicklook/QLPreviewWindow.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QBuffer>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

class QLPreviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        ASSERT_TRUE(testfiles::writeFile(base + "a.txt", "first"));
        panel.items = {FolderItem::fromNativePath(base + "a.txt")};
        ASSERT_TRUE(shownAndPrepared(panel));
    }
    QTemporaryDir dir;
    ItemListPanel panel;
};

} // namespace

namespace {

// Makes each read of an image's bytes by its decoder wait until the test
// lets it go on: a decode as slow as the test wants, with no clock.
class HeldDecode {
public:
    HeldDecode()
    {
        quicklook::testing::setImageReadHook([this] {
            std::unique_lock<std::mutex> lock(mMutex);
            ++mReads;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return mReleased; });
        });
    }
    ~HeldDecode()
    {
        release();
        quicklook::testing::setImageReadHook(nullptr);
    }
    int reads()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mReads;
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mReads = 0;
    bool mReleased = false;
};

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG of noise, which compresses to nearly its pixels' size: its decoder
// reads it in hundreds of reads.
QByteArray noisePngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString shownInfo(const QLPreviewPanel &panel)
{
    const auto *stack = panel.window()->findChild<QStackedWidget *>();
    const auto *label = qobject_cast<const QLabel *>(stack->currentWidget());
    return label ? label->text() : QString();
}

} // namespace

// While an image is decoded (held at its first read here), the panel shows
// the file's name and a placeholder and the window goes on; the preview
// replaces them once it is ready, at the size shown.
TEST_F(QLPreviewPanelTest, ShowsAPlaceholderWhileASlowDecodeRuns)
{
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    ASSERT_TRUE(testfiles::writeFile(base + "big.png", pngOf(QSize(2000, 1000))));
    HeldDecode held;
    panel.items = {FolderItem::fromNativePath(base + "big.png")};
    panel.reloadData();
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Pending);
    EXPECT_EQ(shownInfo(panel), QStringLiteral("big.png\nPreparing the preview\u2026"));
    ASSERT_TRUE(waits::until([&held] { return held.reads() > 0; }));
    // The decode is under way: the window still handles its events.
    QTest::keyClick(panel.window(), Qt::Key_Left);
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Pending);
    EXPECT_TRUE(panel.window()->grab().size().isValid());
    EXPECT_EQ(panel.window()->windowTitle(), QStringLiteral("big.png"));
    held.release();
    ASSERT_TRUE(prepared(panel));
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Image);
    const auto *image = panel.window()->findChild<QStackedWidget *>()->currentWidget();
    const QPixmap pixmap = qobject_cast<const QLabel *>(image)->pixmap();
    EXPECT_EQ(pixmap.size(), QSize(640, 320));
}

// Another item while a decode is held: the decode is cancelled (its next
// read fails) and only the new item's preview is ever shown. The image
// takes hundreds of reads, so a decode not cancelled would read on.
TEST_F(QLPreviewPanelTest, ANewItemCancelsThePreviewBeingPrepared)
{
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    const QByteArray noise = noisePngOf(QSize(1000, 500));
    ASSERT_GT(noise.size(), 1 << 20);
    ASSERT_TRUE(testfiles::writeFile(base + "big.png", noise));
    panel.items = {FolderItem::fromNativePath(base + "big.png"), panel.items[0]};
    std::vector<QLPreviewPanel::PreviewKind> seen;
    {
        HeldDecode held;
        panel.reloadData();
        ASSERT_TRUE(waits::until([&held] { return held.reads() > 0; }));
        panel.setCurrentPreviewItemIndex(1);
        held.release();
        ASSERT_TRUE(waits::until([&] {
            seen.push_back(panel.previewKind());
            return panel.previewKind() == QLPreviewPanel::PreviewKind::Text;
        }));
        // The cancelled decode stopped at its next read.
        EXPECT_LE(held.reads(), 2);
    }
    EXPECT_EQ(panel.previewText(), QStringLiteral("first"));
    for (const auto kind : seen)
        EXPECT_NE(kind, QLPreviewPanel::PreviewKind::Image);
    // Nothing of the old item arrives later.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.previewKind(), QLPreviewPanel::PreviewKind::Text);
}
