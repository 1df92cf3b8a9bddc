#pragma once
// The preferences of one application domain, kept as one binary property
// list at "$XDG_CONFIG_HOME/<domain>.plist" (or "~/.config/<domain>.plist").
// Nothing synchronises at quit, so every change is written through at once
// by an atomic replace. A file that cannot be read or parsed counts as empty
// and is moved aside to "<domain>.plist.bad" before the first write, never
// overwritten.
#include "corefoundation/PlistNode.h"

#include <QMutex>
#include <QStringList>

namespace prefs {

class DomainStore {
public:
    explicit DomainStore(QByteArray filePath);

    plist::NodePtr value(const QString &key) const;
    // Stores (or with nil removes) the key and writes the file; false when
    // the file could not be written (the value stays in memory and the next
    // write or synchronize tries again).
    bool setValue(const QString &key, plist::NodePtr value);
    QStringList keys() const;
    // True when the file holds every change.
    bool synchronize();

    QByteArray filePath() const { return mPath; }

private:
    void load();
    bool save();
    bool moveBadFileAside();

    mutable QMutex mMutex;
    QByteArray mPath;
    std::vector<plist::DictEntry> mEntries;
    bool mBadFile = false; // unreadable or malformed file still in place
    bool mDirty = false;   // a change not yet on disk
};

// "$XDG_CONFIG_HOME" or "$HOME/.config", as bytes.
QByteArray configFolder();
// The process-wide store of a domain; nil for a name that cannot be a file
// name (empty, ".", "..", or holding "/" or NUL).
DomainStore *domain(const QString &name);

} // namespace prefs
