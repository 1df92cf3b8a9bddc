/*
 * Runs the preview panel on the main thread. reloadData and setCurrentPreviewItemIndex fix the
 * current index, and showCurrent asks the subclass for that item, titles the window, shows its
 * placeholder and hands the file to the shared PreviewLoader. The loader's number for that request
 * is kept in mRequest. The loader calls showPrepared with the prepared content, which goes to the
 * window. Each new item cancels the request before it, so only the item asked for last can be
 * shown.
 */
#include "quicklook/QLPreviewPanel.h"

#include "quicklook/PreviewLoader.h"
#include "quicklook/QLPreviewWindow.h"

#include <QApplication>

namespace {

// One pointer for all panels: each constructor points it at the newest panel, and as a QPointer it
// reads null once that panel is deleted.
QPointer<QLPreviewPanel> &sharedPanel()
{
    static QPointer<QLPreviewPanel> panel;
    return panel;
}

} // namespace

bool QLPreviewPanel::Available()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

QLPreviewPanel *QLPreviewPanel::sharedPreviewPanel()
{
    return sharedPanel().data();
}

QLPreviewPanel::QLPreviewPanel() : mWindow(new QLPreviewWindow(this))
{
    sharedPanel() = this;
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (mHidesOnDeactivate && state != Qt::ApplicationActive && mWindow)
                    mWindow->hide();
            });
}

QLPreviewPanel::~QLPreviewPanel()
{
    if (mRequest != 0)
        quicklook::PreviewLoader::cancelIfRunning(mRequest);
    // The window was made with no Qt parent, so the panel deletes it itself; data() is null if the
    // window is gone already, and deleting null does nothing.
    delete mWindow.data();
}

void QLPreviewPanel::reloadData()
{
    // A negative count from the subclass counts as none, and the index is pulled into range: with
    // 5 items and index 7 it becomes 4, and with no items it is 0.
    mCount = std::max(0, numberOfPreviewItems());
    mCurrent = mCount == 0 ? 0 : std::clamp(mCurrent, 0, mCount - 1);
    showCurrent();
}

void QLPreviewPanel::setCurrentPreviewItemIndex(int index)
{
    if (index < 0 || index >= mCount)
        return;
    mCurrent = index;
    showCurrent();
}

void QLPreviewPanel::Show()
{
    reloadData();
    mWasActive = false;
    mShowing = true;
    mPaintedAt.invalidate();
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
}

void QLPreviewPanel::update()
{
    showCurrent();
    mWindow->update();
}

void QLPreviewPanel::performClose()
{
    mWindow->close();
}

bool QLPreviewPanel::isVisible() const
{
    return mWindow->isVisible();
}

bool QLPreviewPanel::isKeyWindow() const
{
    if (!mWindow->isVisible())
        return false;
    if (mWindow->isActiveWindow())
        return true;
    if (mWasActive)
        return false;
    // Before the first activation the panel counts as key while unpainted and for
    // mActivationGraceMs after its first paint. With 1000 ms, it is key 300 ms after that paint
    // and not key 1200 ms after. Once the window has been active, only real activation counts.
    return mShowing || (mPaintedAt.isValid() && mPaintedAt.elapsed() < mActivationGraceMs);
}

void QLPreviewPanel::noteFirstPaint()
{
    if (!mShowing)
        return;
    mShowing = false;
    mPaintedAt.start();
}

QWidget *QLPreviewPanel::window() const
{
    return mWindow.data();
}

QString QLPreviewPanel::previewText() const
{
    return mText;
}

int QLPreviewPanel::numberOfPreviewItems()
{
    return 0;
}

FolderItemPtr QLPreviewPanel::previewItemAtIndex(int)
{
    return nullptr;
}

QString QLPreviewPanel::previewItemTitle(const FolderItem &item)
{
    return item.DisplayName();
}

bool QLPreviewPanel::handleEvent(const QLEvent &)
{
    return false;
}

void QLPreviewPanel::dispatchEvent(const QLEvent &event)
{
    // The subclass sees every event first. The panel's own handling takes only key downs with no
    // modifiers, so Shift-Left and mouse presses do nothing here.
    if (handleEvent(event) || event.type != QLEvent::kKeyDown || event.modifierFlags != 0)
        return;
    switch (event.keyCode) {
    case QLEvent::kKeyEscape:
    case QLEvent::kKeySpace:
        performClose();
        break;
    case QLEvent::kKeyLeftArrow:
        setCurrentPreviewItemIndex(mCurrent - 1);
        break;
    case QLEvent::kKeyRightArrow:
        setCurrentPreviewItemIndex(mCurrent + 1);
        break;
    default:
        break;
    }
}

void QLPreviewPanel::showCurrent()
{
    mCurrentItem = mCount > 0 ? previewItemAtIndex(mCurrent) : nullptr;
    // Cancelling the previous request first keeps a slow earlier preview from replacing this one.
    // The loader numbers requests from 1, so 0 means none is outstanding.
    if (mRequest != 0)
        quicklook::PreviewLoader::instance().cancel(mRequest);
    mRequest = 0;
    if (!mCurrentItem) {
        mKind = PreviewKind::None;
        mText.clear();
        mWindow->setWindowTitle(QStringLiteral("Quick Look"));
        mWindow->showNothing();
        return;
    }
    const QString name = previewItemTitle(*mCurrentItem);
    QString title = name;
    if (mCount > 1)
        title += QStringLiteral(" (%1 of %2)").arg(mCurrent + 1).arg(mCount);
    mWindow->setWindowTitle(title);
    mKind = PreviewKind::Pending;
    mText = name;
    mWindow->showPlaceholder(mText);
    auto &loader = quicklook::PreviewLoader::instance();
    // The loader runs this callback only while the panel, as receiver, still exists and this
    // request is still the latest.
    mRequest =
        loader.request(mCurrentItem->NativePath(), kMaxPreviewBytes, mWindow->imageArea(), this,
                       [this](quicklook::PreviewContent content) { showPrepared(content); });
}

void QLPreviewPanel::showPrepared(const quicklook::PreviewContent &content)
{
    mRequest = 0;
    switch (content.kind) {
    case quicklook::PreviewContent::Kind::Text:
        mKind = PreviewKind::Text;
        break;
    case quicklook::PreviewContent::Kind::Image:
        mKind = PreviewKind::Image;
        break;
    case quicklook::PreviewContent::Kind::Info:
        mKind = PreviewKind::Info;
        break;
    }
    mText = content.text;
    mWindow->showContent(content);
}
