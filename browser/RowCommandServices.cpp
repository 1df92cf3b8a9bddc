#include "browser/RowCommandServices.h"

#include "browser/QuickLookPanel.h"
#include "hexview/RsrcWin.h"
#include "resfork/Helpers.h"

#include <QApplication>
#include <QMenu>

namespace RowCommandServices {

BeepFn &beepHandler()
{
    static BeepFn handler;
    return handler;
}

PopupFn &popupHandler()
{
    static PopupFn handler;
    return handler;
}

ResourceBrowserFn &resourceBrowserHandler()
{
    static ResourceBrowserFn handler;
    return handler;
}

QuickLookAvailableFn &quickLookAvailableHandler()
{
    static QuickLookAvailableFn handler;
    return handler;
}

QuickLookShowFn &quickLookShowHandler()
{
    static QuickLookShowFn handler;
    return handler;
}

void Beep()
{
    if (beepHandler())
        beepHandler()();
    else
        QApplication::beep();
}

void MsgBox(QWidget *owner, const QString &message)
{
    // The shared dialog with its action button alone; its runner is what
    // tests replace.
    Helpers::ShowMessageDialog(owner, QString(), QString(), QString(), QString(), message,
                               QString(), false);
}

QAction *Popup(QMenu &menu, const QPoint &globalPos)
{
    if (popupHandler())
        return popupHandler()(menu, globalPos);
    return menu.exec(globalPos);
}

void OpenResourceBrowser(const FolderItemPtr &file)
{
    if (resourceBrowserHandler()) {
        resourceBrowserHandler()(file);
        return;
    }
    // A top-level window that deletes itself when closed; it outlives the
    // browser window that opened it. ShowRsrc reports its own failures.
    auto *browser = new RsrcWin;
    browser->ShowRsrc(file);
}

bool QuickLookAvailable()
{
    if (quickLookAvailableHandler())
        return quickLookAvailableHandler()();
    return QuickLookPanel::IsAvailable();
}

void QuickLookShowFiles(std::vector<FolderItemPtr> files, QWidget *owner)
{
    if (quickLookShowHandler())
        quickLookShowHandler()(std::move(files), owner);
    else
        QuickLookPanel::ShowFiles(std::move(files), owner);
}

} // namespace RowCommandServices
