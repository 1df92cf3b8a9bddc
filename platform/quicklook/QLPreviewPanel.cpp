#include "quicklook/QLPreviewPanel.h"

#include "quicklook/PreviewContent.h"
#include "quicklook/QLPreviewWindow.h"

#include <QApplication>

namespace {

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
    delete mWindow.data();
}

void QLPreviewPanel::reloadData()
{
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
    mShownAt.start();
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
    return !mWasActive && mShownAt.isValid() && mShownAt.elapsed() < kActivationGraceMs;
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

bool QLPreviewPanel::handleEvent(const QLEvent &)
{
    return false;
}

void QLPreviewPanel::dispatchEvent(const QLEvent &event)
{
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
    if (!mCurrentItem) {
        mKind = PreviewKind::None;
        mText.clear();
        mWindow->setWindowTitle(QStringLiteral("Quick Look"));
        mWindow->showNothing();
        return;
    }
    quicklook::PreviewContent content;
    try {
        content = quicklook::loadPreview(mCurrentItem->NativePath(), kMaxPreviewBytes);
    } catch (...) {
        // Reading the file or its companion failed (out of memory, say):
        // the panel says so and the window goes on.
        content = quicklook::unreadablePreview();
    }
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
    QString title = mCurrentItem->DisplayName();
    if (mCount > 1)
        title += QStringLiteral(" (%1 of %2)").arg(mCurrent + 1).arg(mCount);
    mWindow->setWindowTitle(title);
    mWindow->showContent(content);
}
