#pragma once
// Values by the place of a string's characters rather than by its text: a
// key whose characters many entries share (one key object that a list
// names again and again) is found without copying or hashing the text.
// Whoever fills it keeps those characters alive and unchanged while it is
// used.
#include <QHash>
#include <QString>

#include <utility>

namespace plist {

template <typename T> class KeyPlaces {
public:
    // The value stored for the characters of `text`, or nullptr.
    const T *find(const QString &text) const
    {
        const auto found = mValues.constFind(placeOf(text));
        return found != mValues.cend() ? &found.value() : nullptr;
    }

    void insert(const QString &text, T value) { mValues.insert(placeOf(text), std::move(value)); }

    // The values, in no particular order.
    auto begin() const { return mValues.cbegin(); }
    auto end() const { return mValues.cend(); }

private:
    using Place = std::pair<const QChar *, qsizetype>;

    static Place placeOf(const QString &text) { return {text.constData(), text.size()}; }

    QHash<Place, T> mValues;
};

} // namespace plist
