#include "browser/RowCommandServices.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>

namespace RowCommandServices {

BeepFn &beepHandler()
{
    static BeepFn handler;
    return handler;
}

MessageBoxFn &messageBoxHandler()
{
    static MessageBoxFn handler;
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
    if (messageBoxHandler()) {
        messageBoxHandler()(owner, message);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString(), message, QMessageBox::Ok, owner);
    // The text is shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QAction *Popup(QMenu &menu, const QPoint &globalPos)
{
    if (popupHandler())
        return popupHandler()(menu, globalPos);
    return menu.exec(globalPos);
}

void OpenResourceBrowser(const FolderItemPtr &file)
{
    if (resourceBrowserHandler())
        resourceBrowserHandler()(file);
}

bool QuickLookAvailable()
{
    if (quickLookAvailableHandler())
        return quickLookAvailableHandler()();
    return false;
}

void QuickLookShowFiles(std::vector<FolderItemPtr> files, QWidget *owner)
{
    if (quickLookShowHandler())
        quickLookShowHandler()(std::move(files), owner);
}

} // namespace RowCommandServices
