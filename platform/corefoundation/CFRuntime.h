#pragma once
// The object model under every CoreFoundation type of this library, for the
// library's own sources (not for its users).
//
// Every object is a cfrt::Object: a type id, an atomic retain count and a
// mutability flag, with virtual equality, hash, description and destructor.
// A CFTypeRef points at the Object part of the concrete struct; each concrete
// struct derives from Object alone, so the two addresses are the same.
//
// Adding a type: derive a struct from Object, give it a type id with
//   CFTypeID CFThingGetTypeID() { static const CFTypeID id = cfrt::registerClass("CFThing"); return
//   id; }
// create objects with cfrt::create<Thing>(CFThingGetTypeID(), ...), and
// override equal/hash/description where value semantics apply.
#include "corefoundation/CFBase.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <new>
#include <utility>
#include <vector>

namespace cfrt {

using RefPair = std::pair<CFTypeRef, CFTypeRef>;

// A piece of a collection's description: its text, then, when `value` is
// set, the description of that value.
struct DescriptionPart {
    QString text;
    CFTypeRef value = nullptr;
};

struct Object {
    explicit Object(CFTypeID typeID) : typeID(typeID) {}
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object() = default;

    // Called by CFEqual only when both objects have the same type id.
    virtual bool equal(const Object &other) const { return this == &other; }
    // True for collections, whose equality and description reach the
    // values they hold (CFEqual then compares each pair of them once).
    virtual bool holdsValues() const { return false; }
    // Collections: whether `other` has the same shape and its values compare
    // equal through callbacks other than CFEqual; the pairs of values that
    // CFEqual must still compare are appended to `pairs`, so nesting of any
    // depth is walked without recursion.
    virtual bool equalShape(const Object &other, std::vector<RefPair> &pairs) const
    {
        (void)pairs;
        return equal(other);
    }
    // A collection's equal(): the same shape, and each pair of values equal
    // under CFEqual.
    bool equalByShape(const Object &other) const;
    // Leaves: roughly how much work equal() does; CFEqual remembers the
    // results of costly comparisons, so a large value shared by many places
    // is compared once.
    virtual qsizetype equalCost() const { return 0; }
    virtual CFHashCode hash() const;
    // The text of CFCopyDescription.
    virtual QString description() const;
    // Collections: the description as pieces whose values CFCopyDescription
    // describes in turn (without recursion); false when description() says
    // it all.
    virtual bool descriptionParts(std::vector<DescriptionPart> &parts) const
    {
        (void)parts;
        return false;
    }

    const CFTypeID typeID;
    std::atomic<CFIndex> retainCount{1};
    // Immortal objects ignore retain and release (shared constants).
    bool immortal = false;
    // Set by the creators of mutable variants; mutators refuse objects
    // without it.
    bool isMutable = false;
};

// NULL handed to CFRetain, CFRelease, CFGetTypeID, CFEqual or CFHash crashes
// the real platform. With strict checks on (the environment variable
// TARVELO_CF_STRICT set to 1, as the test and fuzz programs do) the process
// stops there with a message naming the call, so tests catch callers that
// let NULL through; otherwise the call ignores it.
bool strictNullChecks();
// Stops the process when strict checks are on; returns otherwise.
void nullReached(const char *function);

// Hands out the next type id; the name is what CFCopyTypeIDDescription
// reports. Thread-safe.
CFTypeID registerClass(const char *className);
// The registered name; nullptr for an unknown id.
const char *className(CFTypeID typeID);

inline const Object *object(CFTypeRef ref)
{
    return static_cast<const Object *>(ref);
}

// The type id of ref, 0 for NULL: the library's own type tests, which take
// NULL for "not of that type" where CFGetTypeID would refuse it.
inline CFTypeID typeOf(CFTypeRef ref)
{
    return ref ? object(ref)->typeID : 0;
}

// The object of ref as T when ref is of type id typeID; nullptr otherwise
// (NULL included). The const is cast away for mutators, which test
// isMutable themselves.
template <class T> T *cast(CFTypeRef ref, CFTypeID typeID)
{
    if (!ref || object(ref)->typeID != typeID)
        return nullptr;
    return static_cast<T *>(const_cast<Object *>(object(ref)));
}

// The reference of an object, as any of the opaque reference types.
template <class Ref = CFTypeRef> Ref toRef(const Object *obj)
{
    return reinterpret_cast<Ref>(const_cast<Object *>(obj));
}

// A new object with a retain count of 1, owned by the caller.
template <class T, class... Args> T *create(Args &&...args)
{
    return new T(std::forward<Args>(args)...);
}

// An object that lives for the process (a shared constant).
template <class T> T *makeImmortal(T *obj)
{
    obj->immortal = true;
    return obj;
}

// The hash of a value that never changes, computed on first use and kept:
// a large key that many entries name is hashed once, not at every entry.
// Thread-safe: racing threads compute the same value.
class HashOnce {
public:
    template <class Compute> CFHashCode get(bool immutable, Compute compute) const
    {
        if (!immutable)
            return compute();
        CFHashCode value = mValue.load(std::memory_order_relaxed);
        if (value == 0) { // not computed yet, or a hash that happens to be 0
            value = compute();
            mValue.store(value, std::memory_order_relaxed);
        }
        return value;
    }

private:
    mutable std::atomic<CFHashCode> mValue{0};
};

// Strings and data are shared with the library's other sources (mutable
// variants, property lists, URLs).
struct String : Object {
    explicit String(QString text);
    bool equal(const Object &other) const override;
    CFHashCode hash() const override;
    QString description() const override { return text; }
    qsizetype equalCost() const override { return text.size(); }

    QString text;
    CFIndex capacity = 0; // mutable strings: 0 = unlimited
    HashOnce hashed;
};

struct Data : Object {
    explicit Data(QByteArray bytes);
    bool equal(const Object &other) const override;
    CFHashCode hash() const override;
    QString description() const override;
    qsizetype equalCost() const override { return bytes.size(); }

    QByteArray bytes;
    CFIndex capacity = 0; // mutable data: 0 = unlimited
    HashOnce hashed;
};

// What the runtime's objects take in memory, the allocator's header of each
// allocation included, for budgets that count what a parse makes: an object
// of each kind, a collection of `count` values (with the slack of a vector
// that grew by doubling, and a dictionary's hash index).
inline constexpr uint64_t kHeapOverhead = 16;
uint64_t arrayCost(uint64_t count);
uint64_t dictionaryCost(uint64_t count);
uint64_t numberCost();
uint64_t dateCost();
inline uint64_t stringCost()
{
    return sizeof(String) + kHeapOverhead;
}
inline uint64_t dataCost()
{
    return sizeof(Data) + kHeapOverhead;
}

// Qt conversions for the library's own sources.
CFStringRef createString(const QString &text);
// The text of a string; empty for NULL or another type.
QString stringText(CFStringRef string);
// The description text of any object (as CFCopyDescription), "" for NULL.
// Past kDescribedValuesLimit values the rest are elided ("..."), and the
// text stops near kDescriptionLimit characters, however much the values
// share.
inline constexpr uint64_t kDescribedValuesLimit = 100000;
inline constexpr qsizetype kDescriptionLimit = qsizetype(1) << 20;
QString describe(CFTypeRef ref);

} // namespace cfrt
