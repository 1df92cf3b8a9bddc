#pragma once
// The queue of a browser window: file URL text to a flag word, in insertion
// order. Queuing a URL again replaces its flags in place.
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

class UrlQueue {
public:
    using Entry = std::pair<QString, int64_t>;

    void insert(const QString &url, int64_t flags)
    {
        const auto found = mIndex.constFind(url);
        if (found != mIndex.constEnd()) {
            mEntries[*found].second = flags;
            return;
        }
        mIndex.insert(url, mEntries.size());
        mEntries.append({url, flags});
    }
    bool isEmpty() const { return mEntries.isEmpty(); }
    qsizetype size() const { return mEntries.size(); }
    bool contains(const QString &url) const { return mIndex.contains(url); }
    int64_t value(const QString &url) const
    {
        const auto found = mIndex.constFind(url);
        return found == mIndex.constEnd() ? 0 : mEntries[*found].second;
    }
    const QList<Entry> &entries() const { return mEntries; }

private:
    QList<Entry> mEntries;
    QHash<QString, qsizetype> mIndex;
};
