#include "browser/QuickLookPanel.h"

#include "app/LogText.h"

#include "browser/DelegatingTimer.h"
#include "framework/Exceptions.h"
#include "framework/WindowRegistry.h"

namespace {

constexpr int kCloseCheckPeriodMs = 100;

// gViewer: the application's current panel. Panels are deleted later, not
// at once, since a panel may close itself from inside its own window's
// event or its timer's tick.
QPointer<QuickLookPanel> &gViewer()
{
    static QPointer<QuickLookPanel> viewer;
    return viewer;
}

} // namespace

bool QuickLookPanel::IsAvailable()
{
    return QLPreviewPanel::Available();
}

void QuickLookPanel::ShowFiles(std::vector<FolderItemPtr> files, QWidget *owner)
{
    if (!IsAvailable())
        return;
    Close();
    auto *panel = new QuickLookPanel; // owned through gViewer until closed
    gViewer() = panel;
    panel->mFiles = std::move(files);
    panel->mWindow = owner;
    panel->Show();
    panel->update();
}

bool QuickLookPanel::IsVisible()
{
    return gViewer() && gViewer()->isKeyWindow();
}

void QuickLookPanel::Close()
{
    QuickLookPanel *panel = gViewer().data();
    if (!panel)
        return;
    panel->performClose();
    gViewer() = nullptr;
    // Its close check dies with it: a closed panel never checks again, so it
    // cannot close the panel that replaced it.
    panel->deleteLater();
}

void QuickLookPanel::CloseIt()
{
    Close();
}

QuickLookPanel *QuickLookPanel::current()
{
    return gViewer().data();
}

QuickLookPanel::QuickLookPanel()
    : mCloseCheckTimer(new DelegatingTimer([this] { checkClose(); }, this))
{
}

QuickLookPanel::~QuickLookPanel() = default;

void QuickLookPanel::Show()
{
    QLPreviewPanel::Show();
    setHidesOnDeactivate(true);
    mCloseCheckTimer->setPeriod(kCloseCheckPeriodMs);
    mCloseCheckTimer->setEnabled(true);
    mCloseCheckTimer->setMode(DelegatingTimer::ModeMultiple);
}

int QuickLookPanel::numberOfPreviewItems()
{
    return static_cast<int>(mFiles.size());
}

QString QuickLookPanel::previewItemTitle(const FolderItem &item)
{
    return QString::fromUtf8(logtext::escaped(item.Name()));
}

FolderItemPtr QuickLookPanel::previewItemAtIndex(int index)
{
    return index >= 0 && index < numberOfPreviewItems() ? mFiles[static_cast<size_t>(index)]
                                                        : nullptr;
}

bool QuickLookPanel::handleEvent(const QLEvent &event)
{
    try {
        if (event.type == QLEvent::kKeyDown) {
            bool consumed = false;
            FolderItemPtr f;
            const int k = event.keyCode;
            if (k >= QLEvent::kKeyLeftArrow && k <= QLEvent::kKeyUpArrow) {
                f = owner()->MoveSelectionForQuickLook(k);
                consumed = true;
            } else if ((event.modifierFlags & QLEvent::kCommandKeyMask) &&
                       event.characters.compare(QLatin1String("o"), Qt::CaseInsensitive) == 0) {
                owner()->OpenSelected();
                consumed = true;
            }
            if (f) {
                mFiles.assign(1, f);
                reloadData();
            }
            if (consumed)
                return true;
        }
    } catch (...) {
        // The owner is gone or failed: the key counts as not handled.
    }
    checkClose();
    return false;
}

// Dropped errors: the check runs from a timer and from event handling, where
// there is no one to report to.
void QuickLookPanel::checkClose()
{
    try {
        if (gViewer() != this) { // closed already: stop for good
            mCloseCheckTimer->setMode(DelegatingTimer::ModeOff);
            return;
        }
        if (isKeyWindow())
            return;
        mCloseCheckTimer->setMode(DelegatingTimer::ModeOff);
        mCloseCheckTimer->setEnabled(false);
        const WindowRegistry &windows = WindowRegistry::instance();
        if (windows.count() > 0)
            if (auto *front = dynamic_cast<QuickLookOwner *>(windows.at(0)))
                front->RestoreFocus();
        CloseIt();
    } catch (...) {
    }
}

// Throws when the owner window no longer exists (or cannot act as owner),
// which handleEvent turns into "not handled".
QuickLookOwner *QuickLookPanel::owner() const
{
    auto *o = dynamic_cast<QuickLookOwner *>(mWindow.data());
    if (!o)
        throw NilObjectException();
    return o;
}
