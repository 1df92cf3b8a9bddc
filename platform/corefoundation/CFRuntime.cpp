#include "corefoundation/CFRuntime.h"

#include "corefoundation/CFString.h"

#include <QHash>

#include <cstdio>
#include <mutex>
#include <vector>

namespace cfrt {
namespace {

struct ClassTable {
    std::mutex lock;
    std::vector<const char *> names{nullptr}; // id 0 is no type
};

ClassTable &classTable()
{
    static ClassTable table;
    return table;
}

} // namespace

CFTypeID registerClass(const char *name)
{
    ClassTable &table = classTable();
    const std::lock_guard guard(table.lock);
    table.names.push_back(name);
    return table.names.size() - 1;
}

const char *className(CFTypeID typeID)
{
    ClassTable &table = classTable();
    const std::lock_guard guard(table.lock);
    return typeID < table.names.size() ? table.names[typeID] : nullptr;
}

CFHashCode Object::hash() const
{
    return qHash(reinterpret_cast<quintptr>(this));
}

QString Object::description() const
{
    const char *name = className(typeID);
    return QStringLiteral("<%1 %2>")
        .arg(QString::fromLatin1(name ? name : "CFType"))
        .arg(QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(this), 16));
}

QString describe(CFTypeRef ref)
{
    return ref ? object(ref)->description() : QString();
}

} // namespace cfrt

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf && !cfrt::object(cf)->immortal)
        const_cast<cfrt::Object *>(cfrt::object(cf))
            ->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (!cf || cfrt::object(cf)->immortal)
        return;
    auto *obj = const_cast<cfrt::Object *>(cfrt::object(cf));
    // acq_rel: the thread that frees sees every write made before the other
    // threads' releases.
    if (obj->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    if (!cf)
        return 0;
    if (cfrt::object(cf)->immortal)
        return kCFImmortalRetainCount;
    return cfrt::object(cf)->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    return cf ? cfrt::object(cf)->typeID : 0;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
{
    const char *name = cfrt::className(typeID);
    return name ? cfrt::createString(QString::fromLatin1(name)) : nullptr;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (!cf1 || !cf2)
        return false;
    if (cf1 == cf2)
        return true;
    const cfrt::Object *a = cfrt::object(cf1);
    const cfrt::Object *b = cfrt::object(cf2);
    return a->typeID == b->typeID && a->equal(*b);
}

CFHashCode CFHash(CFTypeRef cf)
{
    return cf ? cfrt::object(cf)->hash() : 0;
}

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    return cf ? cfrt::createString(cfrt::object(cf)->description()) : nullptr;
}

void CFShow(CFTypeRef obj)
{
    const QByteArray text = obj ? cfrt::describe(obj).toUtf8() : QByteArrayLiteral("(null)");
    std::fprintf(stderr, "%s\n", text.constData());
}

// The null object.
namespace {

struct Null : cfrt::Object {
    using Object::Object;
    CFHashCode hash() const override { return 0; }
    QString description() const override { return QStringLiteral("<null>"); }
};

} // namespace

CFTypeID CFNullGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFNull");
    return id;
}

const CFNullRef kCFNull = cfrt::toRef<CFNullRef>(cfrt::makeImmortal(new Null(CFNullGetTypeID())));
