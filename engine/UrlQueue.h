#pragma once
// The queue of a browser window: file URL text to a flag word, in insertion
// order, each with the place its item was resolved to when it was queued.
// Queuing a URL again replaces its flags and place in place.
#include "engine/ItemPlace.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

class UrlQueue {
public:
    struct Entry {
        QString url;
        int64_t flags = 0;
        ResolvedItem item;
    };

    void insert(const QString &url, int64_t flags, ResolvedItem item)
    {
        const auto found = mIndex.constFind(url);
        if (found != mIndex.constEnd()) {
            mEntries[*found].flags = flags;
            mEntries[*found].item = std::move(item);
            return;
        }
        mIndex.insert(url, mEntries.size());
        mEntries.append({url, flags, std::move(item)});
    }
    bool isEmpty() const { return mEntries.isEmpty(); }
    qsizetype size() const { return mEntries.size(); }
    bool contains(const QString &url) const { return mIndex.contains(url); }
    int64_t value(const QString &url) const
    {
        const auto found = mIndex.constFind(url);
        return found == mIndex.constEnd() ? 0 : mEntries[*found].flags;
    }
    const QList<Entry> &entries() const { return mEntries; }

private:
    QList<Entry> mEntries;
    QHash<QString, qsizetype> mIndex;
};
