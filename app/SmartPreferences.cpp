/*
 * Keeps the application's preferences as property-list wrappers. Value converts a QVariant with
 * toPropertyList, compares it with what the store holds and hands it on only when it differs,
 * setting the dirty flag that Sync and the destructor consult; CFValue and Remove go to the store
 * directly. Each store access first installs the system-log problem reporter.
 */
#include "app/SmartPreferences.h"

#include "app/SystemLog.h"
#include "cf/CFBoolean.h"
#include "cf/CFDictionary.h"
#include "cf/CFNumber.h"
#include "cf/CFPreferences.h"
#include "cf/CFPropertyList.h"
#include "cf/CFString.h"
#include "corefoundation/PreferencesStore.h"
#include "framework/Exceptions.h"

#include <QColor>

namespace {

// The preferences store of the application's domain (current user, any
// host).
namespace store {

// A preferences file the store cannot use is told in the system log; set
// before the store first reads the file.
void reportToSystemLog()
{
    // A function-local static is initialised once, so the reporter is installed on the first store
    // access and never again.
    static const bool set = (prefs::setProblemReporter(&systemlog::write), true);
    (void)set;
}

CFTypePtr value(const QString &key)
{
    reportToSystemLog();
    return std::dynamic_pointer_cast<CFType>(CFPreferences::Value(key));
}

void setValue(const QString &key, const CFPropertyListPtr &value)
{
    reportToSystemLog();
    CFPreferences::Value(key, value);
}

QStringList keys()
{
    reportToSystemLog();
    return CFPreferences::Keys();
}

bool sync()
{
    reportToSystemLog();
    return CFPreferences::Sync();
}

} // namespace store

// The property-list wrapper a Variant is stored as.
CFTypePtr toPropertyList(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return CoreFoundation::CFNumber(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::Bool:
        return CoreFoundation::CFBoolean(value.toBool());
    case QMetaType::Float:
    case QMetaType::Double:
        return CoreFoundation::CFNumber(value.toDouble());
    case QMetaType::QString:
        return CoreFoundation::CFString(value.toString());
    case QMetaType::QColor: {
        // Example: the colour 0xFF336699 is stored as r 51, g 102, b 153; the alpha byte is
        // dropped.
        const QRgb rgb = value.value<QColor>().rgb();
        const std::vector<CFTypePtr> keys = {std::make_shared<CFString>(QStringLiteral("r")),
                                             std::make_shared<CFString>(QStringLiteral("g")),
                                             std::make_shared<CFString>(QStringLiteral("b"))};
        const std::vector<CFTypePtr> values = {
            std::make_shared<CFNumber>(QVariant(qint64((rgb >> 16) & 0xFF))),
            std::make_shared<CFNumber>(QVariant(qint64((rgb >> 8) & 0xFF))),
            std::make_shared<CFNumber>(QVariant(qint64(rgb & 0xFF)))};
        return std::make_shared<CFDictionary>(keys, values);
    }
    default:
        // Only a variant holding a CFTypePtr itself passes through; whether it is a property list
        // is checked later, in CFValue.
        if (value.canConvert<CFTypePtr>() && value.typeId() == qMetaTypeId<CFTypePtr>())
            return value.value<CFTypePtr>();
        // An object of another class fails as a cast, like a wrapper that is
        // no property list.
        if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
            throw TypeMismatchException();
        throw RuntimeException();
    }
}

} // namespace

SmartPreferences::~SmartPreferences()
{
    if (Dirty())
        Sync(false);
}

void SmartPreferences::Value(const QString &key, const QVariant &value)
{
    const CFTypePtr old = CFValue(key);
    const CFTypePtr wrapper = toPropertyList(value);
    // With nothing stored yet, or an unequal value, the write goes ahead and marks the object
    // dirty.
    if (!IsNil(old) && wrapper && wrapper->Equals(old.get()))
        return;
    CFValue(key, wrapper);
    mDirty = true;
}

QVariant SmartPreferences::Value(const QString &key, const QVariant &defaultValue, bool store)
{
    const CFTypePtr v = CFValue(key);
    if (!v) {
        // Through the typed setter, so the default is converted and the object marked dirty.
        if (store)
            Value(key, defaultValue);
        return defaultValue;
    }
    return v->VariantValue();
}

void SmartPreferences::Sync(bool force)
{
    if (!force && !Dirty())
        return;
    if (!store::sync())
        systemlog::write("App's prefs sync failed");
    // Cleared even when the store reports failure; the failure only reaches the system log.
    mDirty = false;
}

void SmartPreferences::Remove(const QString &key)
{
    // A null value removes the key, as for CFValue.
    store::setValue(key, nullptr);
    mDirty = true;
}

void SmartPreferences::RemoveAll()
{
    // The store is synchronised before its keys are read; Sync(false) then writes the removals,
    // and does nothing when there were no keys.
    Sync(true);
    for (const QString &key : Keys())
        Remove(key);
    Sync(false);
}

bool SmartPreferences::HasKey(const QString &key) const
{
    return !IsNil(CFValue(key));
}

CFTypePtr SmartPreferences::CFValue(const QString &key) const
{
    return store::value(key);
}

void SmartPreferences::CFValue(const QString &key, const CFTypePtr &value)
{
    const CFPropertyListPtr plist = std::dynamic_pointer_cast<CFPropertyList>(value);
    // A null value passes as a null property list; a non-null wrapper that is no property list is
    // refused before the store is touched.
    if (value && !plist)
        throw TypeMismatchException();
    store::setValue(key, plist);
}

QStringList SmartPreferences::Keys() const
{
    return store::keys();
}

SmartPreferences &App::Prefs()
{
    // Lives until the process ends: each change reaches the store at once.
    static SmartPreferences *const prefs = new SmartPreferences;
    // The object is never deleted, so the destructor's Sync does not run for it.
    return *prefs;
}
