#pragma once
// The preferences of one application domain, kept as one binary property
// list at "$XDG_CONFIG_HOME/<domain>.plist" (or "~/.config/<domain>.plist").
// Nothing synchronises at quit, so every change is written through at once
// by an atomic replace. Several processes may share the file: each write
// takes a lock on "<domain>.plist.lock" beside it, reads the file again and
// applies only this store's own changes since its last write, so no process
// undoes another's. A file that cannot be read or parsed counts as empty
// and is moved aside to "<domain>.plist.bad" before the next write, never
// overwritten. Only a regular file (or a symlink to one) of at most
// plist::kMaxInputBytes is read; anything else at the name (a FIFO, a device)
// is never opened, so it blocks nothing, and is moved aside the same way.
// A lock file that is no regular file is never opened either: the writes
// then fail, and the values wait in memory.
#include "corefoundation/PlistNode.h"
#include "corefoundation/PreferencesEntries.h"

#include <QMutex>
#include <QStringList>

namespace prefs {

class DomainStore {
public:
    explicit DomainStore(QByteArray filePath);

    plist::NodePtr value(const QString &key) const;
    // Stores (or with nil removes) the key and writes the file; false when
    // the file could not be written (the value stays in memory and the next
    // write or synchronize tries again). A value with which the file would
    // not be read back (past plist::kMaxInputBytes, say) is refused: false,
    // and the store and the file keep what they had.
    bool setValue(const QString &key, plist::NodePtr value);
    QStringList keys() const;
    // True when the file holds every change.
    bool synchronize();

    QByteArray filePath() const { return mPath; }

private:
    // Bad: no regular file, too large or no property list; Unreadable: a
    // call to read it failed.
    enum class FileState { Missing, Read, Bad, Unreadable };
    // The entries of the file now on disk.
    FileState read(Entries *entries) const;
    bool save();
    bool moveBadFileAside();

    mutable QMutex mMutex;
    QByteArray mPath;
    Entries mEntries;
    // This store's changes since its last write, in order; nil removes.
    std::vector<plist::DictEntry> mPending;
    // A lock file that could not be taken is told once.
    bool mLockReported = false;
    // The last save() wrote nothing because the writer refused the list.
    bool mListRefused = false;
};

// Where stores tell of a file they cannot use: a message and the file's
// path, one line each. Without one nothing is told.
using ProblemReporter = void (*)(const char *message, const QByteArray &path);
void setProblemReporter(ProblemReporter reporter);

// "$XDG_CONFIG_HOME" or "$HOME/.config", as bytes.
QByteArray configFolder();
// The process-wide store of a domain; nil for a name that cannot be a file
// name (empty, ".", "..", or holding "/" or NUL).
DomainStore *domain(const QString &name);

} // namespace prefs
