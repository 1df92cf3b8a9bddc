#include "corefoundation/PreferencesEntries.h"

namespace prefs {

plist::NodePtr Entries::value(const QString &key) const
{
    const auto at = mIndex.constFind(key);
    return at != mIndex.cend() ? mList[at.value()].second : nullptr;
}

void Entries::put(const QString &key, plist::NodePtr value)
{
    const auto at = mIndex.constFind(key);
    if (at == mIndex.cend()) {
        if (value) {
            mIndex.insert(key, mList.size());
            mList.emplace_back(key, std::move(value));
        }
        return;
    }
    const size_t place = at.value();
    if (value) {
        mList[place].second = std::move(value);
        return;
    }
    // Removing is rare (one key at the user's request), so the later
    // entries are renumbered rather than the index made more complex.
    mIndex.erase(at);
    mList.erase(mList.begin() + qsizetype(place));
    for (size_t i = place; i < mList.size(); ++i)
        mIndex[mList[i].first] = i;
}

void Entries::clear()
{
    mList.clear();
    mIndex.clear();
}

} // namespace prefs
