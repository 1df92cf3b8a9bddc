#pragma once
// The desktop services that the browser window's row commands use beyond
// the file services: the system beep, showing a contextual menu, opening a
// Resource Browser and the Quick Look panel. Each is a replaceable function,
// so tests answer without a user and count what happened; an empty function
// puts the real behaviour back. The message box goes through the shared
// question dialog (Helpers::setDialogRunner answers it in tests).
#include "framework/FolderItem.h"

#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace RowCommandServices {

using BeepFn = std::function<void()>;
// Shows the menu at a global position; answers the chosen item or nullptr.
using PopupFn = std::function<QAction *(QMenu &menu, const QPoint &globalPos)>;
// Opens a new Resource Browser window on the file; it lives on its own.
using ResourceBrowserFn = std::function<void(const FolderItemPtr &file)>;
// Whether the Quick Look panel can be used, and showing files in it.
using QuickLookAvailableFn = std::function<bool()>;
using QuickLookShowFn = std::function<void(std::vector<FolderItemPtr> files, QWidget *owner)>;

BeepFn &beepHandler();
PopupFn &popupHandler();
ResourceBrowserFn &resourceBrowserHandler();
QuickLookAvailableFn &quickLookAvailableHandler();
QuickLookShowFn &quickLookShowHandler();

// The system alert sound.
void Beep();
// A modal message box with one OK button (the shared dialog).
void MsgBox(QWidget *owner, const QString &message);
QAction *Popup(QMenu &menu, const QPoint &globalPos);
void OpenResourceBrowser(const FolderItemPtr &file);
bool QuickLookAvailable();
void QuickLookShowFiles(std::vector<FolderItemPtr> files, QWidget *owner);

} // namespace RowCommandServices
