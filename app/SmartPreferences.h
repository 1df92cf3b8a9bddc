#pragma once
// Typed access to the application's preferences. Values are converted to
// property-list values for the preferences store and back; a value is
// handed to the store only when it differs from the stored one, and a dirty
// flag decides whether a synchronisation is due.
#include "cf/CFType.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class SmartPreferences {
public:
    SmartPreferences() = default;
    // Synchronises pending changes.
    ~SmartPreferences();
    SmartPreferences(const SmartPreferences &) = delete;
    SmartPreferences &operator=(const SmartPreferences &) = delete;

    // Stores value under key when it differs from what is stored. Integers,
    // Booleans, floating point, text, colours (as a dictionary of "r", "g"
    // and "b") and property-list wrappers (a CFTypePtr in the variant) are
    // supported; an empty text removes the key. Any other kind raises
    // RuntimeException; another object, or a wrapper that is no property
    // list, raises TypeMismatchException.
    void Value(const QString &key, const QVariant &value);
    // The stored value of key; when there is none, defaultValue (stored too
    // when store is true).
    QVariant Value(const QString &key, const QVariant &defaultValue, bool store);

    // Synchronises the store when force is true or the object is dirty.
    void Sync(bool force);
    void Remove(const QString &key);
    void RemoveAll();
    bool HasKey(const QString &key) const;
    // The stored value as a wrapper; nil when the key has none.
    CFTypePtr CFValue(const QString &key) const;
    // Hands value to the store as it is (nil or NULL removes the key); no
    // conversion, comparison or dirty flag.
    void CFValue(const QString &key, const CFTypePtr &value);
    QStringList Keys() const;
    bool Dirty() const { return mDirty; }

private:
    bool mDirty = false;
};

// A property-list wrapper can travel in a Variant to be stored as it is.
Q_DECLARE_METATYPE(CFTypePtr)

namespace App {
// The single preferences object of the process, made on the first call.
SmartPreferences &Prefs();
} // namespace App
