#pragma once
// Small queries about one file, and the shared question dialog.
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace Helpers {

// Bytes in the file's resource fork: 0 when it has none, -1 when the length
// cannot be read. A nil file raises NilObjectException, as do the
// other file queries.
int64_t ResourceForkLength(const FolderItemPtr &file);
// The file's 80-byte File Manager reference; none for an empty path or a
// path that does not exist.
std::optional<QByteArray> MacFSRef(const FolderItemPtr &file);
// The file's four-character type code (Mac Roman characters, never in
// quotes); "" when it has none.
QString MacType(const FolderItemPtr &file);
// The file's uniform type identifier; "" when it cannot be told.
QString UTI(const FolderItemPtr &file);
// The file's kind text, as the file browser shows it; "" when it cannot be
// told.
QString Kind(const FolderItemPtr &file);

// A type code's number: its first four bytes big-endian, missing bytes zero
// ("" is 0, "TEXT" 0x54455854). Characters are taken as Mac Roman bytes.
uint32_t Str4ToInt(const QString &text);
uint32_t Str4ToInt(const QByteArray &bytes);
// The four characters of a type code's number (Mac Roman).
QString TypeCodeText(uint32_t code);

// Asks a question. icon: "ask", "note" or "stop" (any other word keeps the
// default); an empty cancel or alternate caption hides that button; a
// caption of one character keeps the button's default caption. Shown modal
// to owner (brought forward first) or, without one, to the application,
// titled with the name given to setMessageDialogTitle. Returns 1 for the
// action button, 2 for cancel, 3 for the alternate button, 0 otherwise.
int64_t ShowMessageDialog(QWidget *owner, const QString &icon, const QString &action,
                          const QString &cancel, const QString &alternate, const QString &message,
                          const QString &explanation, bool beep);

// Shows the configured dialog and returns the button pressed (or null).
// Tests put their own in place to answer without a user.
using DialogRunner = std::function<QAbstractButton *(QMessageBox &dialog, QWidget *owner)>;
// nullptr puts the interactive runner back.
void setDialogRunner(DialogRunner runner);

// The title of every message dialog from now on: the program's name as the
// user knows it, which start-up takes from the bundle. Only the dialogs
// carry it; windows keep their own titles.
void setMessageDialogTitle(const QString &title);

} // namespace Helpers
