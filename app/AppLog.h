#pragma once
// The change log "Classic file updates.log" in the application's data folder
// ($XDG_DATA_HOME/tarvelo, or ~/.local/share/tarvelo of the home in $HOME,
// or when that is unset in the password database). It is never anywhere
// else, and is written only while it is a regular file of this user with
// no other name. Called from every browser window's worker thread: each
// call is one indivisible step, and lines reach the file whole and in
// order. Needs no window.
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>

class AppLog {
public:
    // The data folder; with create, a missing one is made first. nullptr
    // when no usable folder exists (the reason is in the system log).
    static FolderItemPtr AppSupportFolder(bool create);

    // Appends "YYYY-MM-DD HH:MM:SS<Tab>message<LF>" (local time, message
    // trimmed). The message is UTF-8 bytes; control characters and bytes
    // that are not valid UTF-8 (file names may hold both) are escaped
    // (logtext::escaped), so every call writes exactly one line. The log
    // must be a regular file. Never raises and never waits for a reader. A
    // line that cannot be written now (no log, a failed or short write)
    // is kept, up to a bound, and written before the next line; each
    // failure is noted in the system log.
    static void AddToLog(const QByteArray &message);
    static void AddToLog(const QString &message) { AddToLog(message.toUtf8()); }
    // The same for a line naming files: each "%N" in format stands for
    // names[N-1], written between single quotes with any quote inside it
    // escaped (logtext::formatted).
    static void AddToLog(const QByteArray &format, std::initializer_list<QByteArray> names);

    // A line made before the change it tells of, so that telling it once
    // the change is on disk needs no memory and cannot fail: made with
    // prepare (which may raise), written with add, once.
    class Line {
    public:
        Line() = default;
        bool isEmpty() const { return mText.isEmpty(); }

    private:
        friend class AppLog;
        QByteArray mText; // "<stamp's room><Tab>message<LF>", owned alone
    };
    // The line AddToLog(format, names) would write, not yet written.
    static Line prepare(const QByteArray &format, std::initializer_list<QByteArray> names);
    // Writes a prepared line, stamped now, as AddToLog does; it is kept
    // when it cannot be written now. Never raises; an empty line writes
    // nothing.
    static void add(Line &line) noexcept;

    // Writes the lines kept for a later write, as far as they go now: at
    // the end of each run and at exit. Never raises.
    static void flush() noexcept;

    // Why lines of the log wait or were lost, the first time this is asked
    // after it happened (once per process: the user is told once).
    static std::optional<QString> takeUntoldTrouble();
    // Where the log is (or would be).
    static QByteArray logPath();

    // Closes the log and forgets lines kept and troubles told, so the next
    // call starts afresh (tests only).
    static void resetForTesting();
};
