/*
 * Implements Dictionary as a vector of key/value pairs in insertion order, plus a hash multimap
 * from KeyHash to entry position. Each lookup hashes the key, walks the entries that share that
 * hash and confirms each with KeysEqual, so colliding hashes only cost time. Adding an entry
 * appends it and indexes that one entry. Removing one erases it from the vector and rebuilds the
 * whole index, because every later position shifts.
 */
#include "framework/Dictionary.h"

#include "framework/Exceptions.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <cmath>

namespace {

enum class KeyKind { Number, Text, Bytes, Other };

// Only these types get value equality. Any other type, bool included, falls to Other.
KeyKind kindOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return KeyKind::Number;
    case QMetaType::QString:
        return KeyKind::Text;
    case QMetaType::QByteArray:
        return KeyKind::Bytes;
    default:
        return KeyKind::Other;
    }
}

// Exact for every 64-bit integer and every double on the platforms we
// build for (long double has at least a 64-bit mantissa there).
long double numericValue(const QVariant &v)
{
    // Unsigned 64-bit types go through toULongLong so that values above the signed range keep
    // their value. Every other number goes through toLongLong.
    switch (v.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return static_cast<long double>(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<long double>(v.toDouble());
    default:
        return static_cast<long double>(v.toLongLong());
    }
}

} // namespace

bool Dictionary::KeysEqual(const QVariant &a, const QVariant &b)
{
    const KeyKind kind = kindOf(a);
    if (kind != kindOf(b))
        return false;
    switch (kind) {
    case KeyKind::Number:
        // Numbers of different types compare here: an int 1 and a double 1.0 both become 1.0L and
        // are equal.
        return numericValue(a) == numericValue(b);
    case KeyKind::Text:
        return a.toString() == b.toString();
    case KeyKind::Bytes:
        return a.toByteArray() == b.toByteArray();
    case KeyKind::Other:
        // Other kinds fall back to QVariant equality, and only within one type id.
        return a.typeId() == b.typeId() && a == b;
    }
    return false;
}

size_t Dictionary::KeyHash(const QVariant &key)
{
    switch (kindOf(key)) {
    case KeyKind::Number: {
        const long double n = numericValue(key);
        // Every NaN gets the same fixed hash.
        if (std::isnan(n))
            return 0x7FF8;
        // An integral value in the qint64 range hashes as an integer, so 1, 1u and 1.0 hash alike,
        // as KeysEqual requires. Any other value hashes as a double. For example, 2^63 from a
        // ULongLong falls outside the range and hashes as the double 9.223372036854775808e18.
        if (n >= -9223372036854775808.0L && n < 9223372036854775808.0L && std::trunc(n) == n)
            return qHash(static_cast<qint64>(n), processHashSeed());
        return qHash(static_cast<double>(n), processHashSeed());
    }
    case KeyKind::Text:
        return qHash(key.toString(), processHashSeed());
    case KeyKind::Bytes:
        return qHash(key.toByteArray(), processHashSeed());
    case KeyKind::Other:
        break;
    }
    // Other kinds hash by type id alone, so all keys of one such type share a bucket and find
    // compares them one by one.
    return static_cast<size_t>(key.typeId());
}

qsizetype Dictionary::find(const QVariant &key) const
{
    const auto [first, last] = mIndex.equal_range(KeyHash(key));
    for (auto it = first; it != last; ++it) {
        if (KeysEqual(mEntries[it->second].first, key))
            return it->second;
    }
    return -1;
}

void Dictionary::reindex()
{
    mIndex.clear();
    for (qsizetype i = 0; i < Count(); ++i)
        mIndex.emplace(KeyHash(mEntries[i].first), i);
}

QVariant Dictionary::Value(const QVariant &key) const
{
    const qsizetype at = find(key);
    return at >= 0 ? mEntries[at].second : QVariant();
}

QVariant Dictionary::Lookup(const QVariant &key, const QVariant &defaultValue) const
{
    const qsizetype at = find(key);
    return at >= 0 ? mEntries[at].second : defaultValue;
}

void Dictionary::setValue(const QVariant &key, const QVariant &value)
{
    const qsizetype at = find(key);
    if (at >= 0) {
        mEntries[at].second = value;
        return;
    }
    // Count() before emplace_back is the position the new entry is about to take.
    mIndex.emplace(KeyHash(key), Count());
    mEntries.emplace_back(key, value);
}

bool Dictionary::Remove(const QVariant &key)
{
    const qsizetype at = find(key);
    if (at < 0)
        return false;
    mEntries.erase(mEntries.begin() + at);
    // Erasing shifts the later entries down, which leaves every stored position after `at` stale,
    // so the index is rebuilt.
    reindex();
    return true;
}

void Dictionary::RemoveAll()
{
    mEntries.clear();
    mIndex.clear();
}

QVariant Dictionary::Key(qsizetype index) const
{
    if (index < 0 || index >= Count())
        throw OutOfBoundsException();
    return mEntries[index].first;
}

QVariant Dictionary::ValueAt(qsizetype index) const
{
    if (index < 0 || index >= Count())
        throw OutOfBoundsException();
    return mEntries[index].second;
}

QList<QVariant> Dictionary::Keys() const
{
    QList<QVariant> keys;
    keys.reserve(Count());
    for (const auto &entry : mEntries)
        keys.append(entry.first);
    return keys;
}

QList<QVariant> Dictionary::Values() const
{
    QList<QVariant> values;
    values.reserve(Count());
    for (const auto &entry : mEntries)
        values.append(entry.second);
    return values;
}

bool Dictionary::operator==(const Dictionary &other) const
{
    if (Count() != other.Count())
        return false;
    for (qsizetype i = 0; i < Count(); ++i) {
        // Order counts: the same entries in another order compare unequal. Values use QVariant's
        // own equality, not KeysEqual.
        if (!KeysEqual(mEntries[i].first, other.mEntries[i].first) ||
            mEntries[i].second != other.mEntries[i].second)
            return false;
    }
    return true;
}
