#pragma once
// The change log "Classic file updates.log" in the application's data folder
// ($XDG_DATA_HOME/tarvelo, or ~/.local/share/tarvelo). Called from every
// browser window's worker thread: each call is one indivisible step, and
// every line reaches the file in one write. Needs no window.
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QString>

class AppLog {
public:
    // The data folder; with create, a missing one is made first. nullptr
    // when no usable folder exists (the reason is in the system log).
    static FolderItemPtr AppSupportFolder(bool create);

    // Appends "YYYY-MM-DD HH:MM:SS<Tab>message<LF>" (local time, message
    // trimmed). The message is UTF-8 bytes; control characters and bytes
    // that are not valid UTF-8 (file names may hold both) are escaped
    // (logtext::escaped), so every call writes exactly one line. The log
    // must be a regular file. Never raises and never waits for a reader: a
    // failure costs the line and a note in the system log.
    static void AddToLog(const QByteArray &message);
    static void AddToLog(const QString &message) { AddToLog(message.toUtf8()); }

    // Closes the log so the next call opens it again (tests only).
    static void resetForTesting();
};
