#pragma once
// The entries of a preferences domain: values by key, in the order each key
// was first stored, found by key in constant time. Keys are hashed with the
// process's random seed, so no file can choose keys that collide.
#include "corefoundation/PlistNode.h"

#include <QHash>

#include <vector>

namespace prefs {

class Entries {
public:
    // The value of key; nil when the key has none.
    plist::NodePtr value(const QString &key) const;
    bool contains(const QString &key) const { return mIndex.contains(key); }
    // Stores value under key, in the key's place when it has one, else
    // last; nil removes the key.
    void put(const QString &key, plist::NodePtr value);
    void clear();

    const std::vector<plist::DictEntry> &list() const { return mList; }

private:
    std::vector<plist::DictEntry> mList;
    QHash<QString, size_t> mIndex; // key -> place in mList
};

} // namespace prefs
