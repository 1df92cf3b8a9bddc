#include "corefoundation/CFRuntime.h"

#include "corefoundation/CFString.h"

#include <QHash>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A CFEqual of two collections in progress on this thread: the pairs of
// values met so far with what is known of them, so values shared within a
// list are compared once and values that hold themselves end the walk.
enum class PairState : signed char { Comparing, Equal, Unequal };
using ObjectPair = std::pair<const Object *, const Object *>;
thread_local QHash<ObjectPair, PairState> *tComparing = nullptr;

// A description in progress on this thread: how many values it has
// described (shared values count at every place they appear); past the
// limit the rest are elided.
constexpr uint64_t kDescribedValuesLimit = 100000;
thread_local uint64_t tDescribedValues = 0;
thread_local int tDescriptionLevel = 0;

// Objects whose count fell to zero while another object was being freed on
// this thread; freed one after the other, so a deep tree never nests frees.
thread_local std::vector<Object *> *tFreeing = nullptr;

} // namespace

bool strictNullChecks()
{
    const char *value = std::getenv("TARVELO_CF_STRICT");
    return value && std::strcmp(value, "1") == 0;
}

void nullReached(const char *function)
{
    if (!strictNullChecks())
        return;
    std::fprintf(stderr, "%s: NULL reference (a crash on the real platform)\n", function);
    std::fflush(stderr);
    std::abort();
}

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
    if (!cf)
        cfrt::nullReached("CFRetain");
    if (cf && !cfrt::object(cf)->immortal)
        const_cast<cfrt::Object *>(cfrt::object(cf))
            ->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFRelease");
    if (!cf || cfrt::object(cf)->immortal)
        return;
    auto *obj = const_cast<cfrt::Object *>(cfrt::object(cf));
    // acq_rel: the thread that frees sees every write made before the other
    // threads' releases.
    if (obj->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (cfrt::tFreeing) {
        cfrt::tFreeing->push_back(obj); // freed by the loop below, further up
        return;
    }
    std::vector<cfrt::Object *> freeing{obj};
    cfrt::tFreeing = &freeing;
    while (!freeing.empty()) {
        cfrt::Object *next = freeing.back();
        freeing.pop_back();
        delete next;
    }
    cfrt::tFreeing = nullptr;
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
    if (!cf)
        cfrt::nullReached("CFGetTypeID");
    return cf ? cfrt::object(cf)->typeID : 0;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
{
    const char *name = cfrt::className(typeID);
    return name ? cfrt::createString(QString::fromLatin1(name)) : nullptr;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (!cf1 || !cf2) {
        cfrt::nullReached("CFEqual");
        return false;
    }
    if (cf1 == cf2)
        return true;
    const cfrt::Object *a = cfrt::object(cf1);
    const cfrt::Object *b = cfrt::object(cf2);
    if (a->typeID != b->typeID)
        return false;
    if (!a->holdsValues())
        return a->equal(*b);
    using cfrt::PairState;
    if (cfrt::tComparing) {
        const auto found = cfrt::tComparing->constFind({a, b});
        if (found != cfrt::tComparing->cend()) // met before; if still open, it holds itself
            return found.value() != PairState::Unequal;
        cfrt::tComparing->insert({a, b}, PairState::Comparing);
        const bool equal = a->equal(*b);
        cfrt::tComparing->insert({a, b}, equal ? PairState::Equal : PairState::Unequal);
        return equal;
    }
    QHash<cfrt::ObjectPair, PairState> comparing;
    comparing.insert({a, b}, PairState::Comparing);
    cfrt::tComparing = &comparing;
    const bool equal = a->equal(*b);
    cfrt::tComparing = nullptr;
    return equal;
}

CFHashCode CFHash(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFHash");
    return cf ? cfrt::object(cf)->hash() : 0;
}

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (!cf)
        return nullptr;
    if (cfrt::tDescriptionLevel == 0)
        cfrt::tDescribedValues = 0;
    if (++cfrt::tDescribedValues > cfrt::kDescribedValuesLimit)
        return cfrt::createString(QStringLiteral("..."));
    ++cfrt::tDescriptionLevel;
    const CFStringRef text = cfrt::createString(cfrt::object(cf)->description());
    --cfrt::tDescriptionLevel;
    return text;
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
