#pragma once
// Small file helpers of the engine: paths are bytes, symlinks are never
// read through, whole-file reads are size-capped. Data forks are written
// through a CF write stream, which replaces files safely.
#include "app/AppLog.h"
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace enginefiles {

// Largest data fork the engine reads whole (property lists, bookmarks).
constexpr qsizetype kMaxWholeFileRead = 16 * 1024 * 1024;

bool isSymlink(const QByteArray &path);

// The data fork of a regular file; false for a symlink, an unreadable file
// or one larger than kMaxWholeFileRead. On failure errno tells why a file
// could not be read; 0 for one refused by its kind or size.
bool readDataFork(const QByteArray &path, QByteArray &data, struct stat *read = nullptr);

// Why `path` cannot be read, as an errno value (see filebytes::openFailure);
// 0 when it can be opened for reading now.
int whyUnreadable(const QByteArray &path);

// A reason in words for a row: the engine's own reasons (rowreason::,
// RowStatus.h) in its words, a system error in the system's own, except for a file
// that another program holds a lease on or runs from (ETXTBSY), which is
// "file in use by another program", and for a change refused because the
// companion could not hold it (forks::kCompanionFull), "companion full".
QString reasonText(int err);

// True when the regular file's data begins with prefix. When false, errno
// tells why the file could not be read; 0 when it was read, or is no
// regular file. `path` is opened in the open folder `folder` (a name
// there), or, with AT_FDCWD, as a path.
bool startsWith(int folder, const QByteArray &path, const QByteArray &prefix);

// True for "._name" beside an existing "name" that this process cannot
// open (no permission, no descriptor left): the companion of that file,
// which folder listings cannot recognise as one, and never a file of its
// own.
bool isUnreadableCompanion(const QByteArray &path);

// The log line of a change to one file ("%1" names it), made before the
// change, naming the file where it is then: once the change is on disk,
// nothing may keep the line from the log.
class ChangeLine {
public:
    ChangeLine(const char *format, const FolderItem &f);
    // Logs the line, naming the file where it is now when its folder was
    // moved meanwhile and there is memory to say so; never raises.
    void add(const FolderItem &f) noexcept;

private:
    QByteArray mFormat;
    QByteArray mPath;
    AppLog::Line mLine;
};

} // namespace enginefiles
