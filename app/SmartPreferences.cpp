#include "app/SmartPreferences.h"

#include <QColor>
#include <QMap>

#include <stdexcept>

// Provisional store until the property-list preferences store is merged.
namespace {
QMap<QString, QVariant> &store()
{
    static QMap<QString, QVariant> values;
    return values;
}

QVariant convert(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QVariant(value.toLongLong());
    case QMetaType::Bool:
        return value;
    case QMetaType::Float:
    case QMetaType::Double:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return value.toString().isEmpty() ? QVariant() : value;
    case QMetaType::QColor: {
        const QColor c = value.value<QColor>();
        QVariantMap m{{"r", qint64(c.red())}, {"g", qint64(c.green())}, {"b", qint64(c.blue())}};
        return m;
    }
    default:
        throw std::runtime_error("");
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
    const QVariant converted = convert(value);
    const auto old = store().constFind(key);
    if (old != store().constEnd() && converted.isValid() && *old == converted)
        return;
    if (converted.isValid())
        store().insert(key, converted);
    else
        store().remove(key);
    mDirty = true;
}

QVariant SmartPreferences::Value(const QString &key, const QVariant &defaultValue, bool storeIt)
{
    const auto v = store().constFind(key);
    if (v == store().constEnd()) {
        if (storeIt)
            Value(key, defaultValue);
        return defaultValue;
    }
    return *v;
}

void SmartPreferences::Sync(bool force)
{
    if (!force && !mDirty)
        return;
    mDirty = false;
}

void SmartPreferences::Remove(const QString &key)
{
    store().remove(key);
    mDirty = true;
}

void SmartPreferences::RemoveAll()
{
    Sync(true);
    for (const QString &k : Keys())
        Remove(k);
    Sync(false);
}

bool SmartPreferences::HasKey(const QString &key) const
{
    return store().contains(key);
}

QStringList SmartPreferences::Keys() const
{
    return store().keys();
}

SmartPreferences &App::Prefs()
{
    static SmartPreferences *const prefs = new SmartPreferences;
    return *prefs;
}
