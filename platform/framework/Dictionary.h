#pragma once
// The framework's dictionary: a map from a Variant key to a Variant value
// that keeps its entries in insertion order (replacing a value keeps the
// entry's place). Keys compare by value: numbers by their numeric value
// across integer and floating-point kinds (1 == 1.0), texts case-sensitively,
// byte arrays byte for byte; other kinds only equal the same kind with an
// equal value. Lookups are hashed.
#include <QList>
#include <QVariant>

#include <unordered_map>
#include <vector>

class Dictionary {
public:
    Dictionary() = default;

    qsizetype Count() const { return static_cast<qsizetype>(mEntries.size()); }
    bool HasKey(const QVariant &key) const { return find(key) >= 0; }
    // The value of key; an invalid QVariant when the key is absent.
    QVariant Value(const QVariant &key) const;
    // The value of key, or defaultValue when the key is absent.
    QVariant Lookup(const QVariant &key, const QVariant &defaultValue) const;
    // Adds the entry, or replaces the value of an equal key in place.
    void setValue(const QVariant &key, const QVariant &value);
    // False when the key was absent.
    bool Remove(const QVariant &key);
    void RemoveAll();

    // Entries by 0-based position in insertion order; OutOfBoundsException
    // for a position outside 0..Count()-1.
    QVariant Key(qsizetype index) const;
    QVariant ValueAt(qsizetype index) const;
    QList<QVariant> Keys() const;
    QList<QVariant> Values() const;

    // Same entries in the same order.
    bool operator==(const Dictionary &other) const;

    // The key equality and hash the dictionary uses.
    static bool KeysEqual(const QVariant &a, const QVariant &b);
    static size_t KeyHash(const QVariant &key);

private:
    qsizetype find(const QVariant &key) const;
    void reindex();

    std::vector<std::pair<QVariant, QVariant>> mEntries;
    std::unordered_multimap<size_t, qsizetype> mIndex; // key hash -> entry
};

Q_DECLARE_METATYPE(Dictionary)
