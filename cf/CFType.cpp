/*
 * Implements the wrapper root and the factory that picks a subclass for a platform reference.
 * Registrations go into one mutex-guarded list. findMaker fills it once through
 * registerFactoryClasses, then chooses the entry with the highest minimum mutability not above the
 * request. Construction runs VerifyType, then AdoptNoVerify, so a wrapper holds either NULL or an
 * object of its class's type with one count, given back in the destructor.
 */
#include "cf/CFType.h"

#include "cf/CFFactoryClasses.h"
#include "cf/CFText.h"

#include <mutex>
#include <vector>

namespace {

struct Registration {
    uint32_t typeID;
    int64_t minMutability;
    CFType::Maker maker;
};

struct Registry {
    std::mutex lock;
    std::vector<Registration> entries;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// The maker for a type id and mutability; nullptr when no class is
// registered for the type.
CFType::Maker findMaker(uint32_t typeID, int64_t mutability)
{
    // Filled once, race-free, before the first lookup.
    static const bool filled = (registerFactoryClasses(), true);
    (void)filled;
    Registry &r = registry();
    // The list is filled before this lock is taken, since registration takes the same
    // non-recursive mutex.
    const std::lock_guard guard(r.lock);
    const Registration *best = nullptr;
    for (const Registration &entry : r.entries) {
        // For example, with entries at 0 and 2 for one type, a request of 1 picks 0 and a request
        // of 2 picks 2; of two equal entries the earlier one wins, since the test is strict.
        if (entry.typeID == typeID && entry.minMutability <= mutability &&
            (!best || entry.minMutability > best->minMutability))
            best = &entry;
    }
    return best ? best->maker : nullptr;
}

} // namespace

CFType::CFType(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFType::~CFType()
{
    if (mRef)
        CFRelease(mRef);
}

void CFType::Constructor(CFTypeRef ref, bool owned)
{
    try {
        // VerifyType runs before anything is stored, so a refused reference never reaches mRef.
        AdoptNoVerify(VerifyType(ref), owned);
    } catch (...) {
        // The count handed over with a refused reference goes back.
        if (owned && ref)
            CFRelease(ref);
        throw;
    }
}

void CFType::AdoptNoVerify(CFTypeRef ref, bool owned)
{
    if (!owned && ref)
        CFRetain(ref);
    mRef = ref;
}

CFTypeRef CFType::VerifyType(CFTypeRef ref) const
{
    if (!ref)
        return ref;
    const uint32_t expected = ClassIDEvent();
    const auto actual = static_cast<uint32_t>(CFGetTypeID(ref));
    if (actual == expected)
        return ref;
    // The message gives the reference's address in hex, its actual type id and the expected one.
    throw TypeMismatchException(QStringLiteral("CFTypeRef &h") +
                                QString::number(reinterpret_cast<quintptr>(ref), 16).toUpper() +
                                QStringLiteral(" has CFTypeID ") + QString::number(actual) +
                                QStringLiteral("; CFTypeID ") + QString::number(ClassIDEvent()) +
                                QStringLiteral(" was expected."));
}

bool CFType::Equals(const CFType *other) const
{
    const CFTypeRef mine = Reference();
    const CFTypeRef theirs = other ? other->Reference() : nullptr;
    if (mine && theirs)
        return CFEqual(mine, theirs);
    // Two NULLs are equal; NULL and an object are not.
    return !mine && !theirs;
}

uint32_t CFType::Hash() const
{
    return mRef ? static_cast<uint32_t>(CFHash(mRef)) : 0;
}

bool CFType::IsNULL() const
{
    return Reference() == nullptr;
}

int64_t CFType::Operator_Compare(const CFType *other) const
{
    const auto mine = reinterpret_cast<intptr_t>(Reference());
    if (IsNil(other))
        return mine ? 1 : 0;
    // Compares addresses, not values, so two equal strings at different addresses do not give 0.
    return static_cast<int64_t>(mine - reinterpret_cast<intptr_t>(other->Reference()));
}

int64_t CFType::RefCount() const
{
    return RefCount(mRef);
}

void CFType::Release()
{
    Release(mRef);
}

void CFType::Retain()
{
    Retain(mRef);
}

void CFType::Show() const
{
    if (mRef)
        CFShow(mRef);
}

uint32_t CFType::TypeID() const
{
    return mRef ? static_cast<uint32_t>(CFGetTypeID(mRef)) : 0;
}

QString CFType::Description() const
{
    // A NULL-holding wrapper returns "" without asking the platform.
    if (IsNil(this))
        return QString();
    CFStringRef description = CFCopyDescription(mRef);
    QString text = cftext::toText(description);
    // The Copy result is owned and released once converted.
    CFRelease(description);
    return text;
}

CFTypePtr CFType::NewObject(CFTypeRef ref, bool owned, int64_t mutability)
{
    // Returns before any retain or factory lookup, so NULL never reaches CFGetTypeID.
    if (!ref)
        return CFTypePtr(new CFType());
    // A borrowed reference gets a count here, so every branch below hands over exactly one.
    if (!owned)
        CFRetain(ref);
    // From here on the factory holds one count, which the wrapper adopts.
    if (Maker maker = findMaker(static_cast<uint32_t>(CFGetTypeID(ref)), mutability))
        return maker(ref);
    CFTypePtr plain(new CFType());
    // Uses AdoptNoVerify because a plain CFType's ClassID event is 0, and VerifyType would refuse
    // any object.
    plain->AdoptNoVerify(ref, true);
    return plain;
}

CFTypePtr CFType::FromHandle(int64_t handle)
{
    // The integer is taken as a pointer and treated as borrowed, so the wrapper adds its own
    // count.
    return NewObject(reinterpret_cast<CFTypeRef>(static_cast<intptr_t>(handle)), false, 0);
}

int64_t CFType::RefCount(CFTypeRef ref)
{
    return ref ? CFGetRetainCount(ref) : 0;
}

void CFType::Release(CFTypeRef ref)
{
    if (ref)
        CFRelease(ref);
}

void CFType::Retain(CFTypeRef ref)
{
    if (ref)
        CFRetain(ref);
}

QString CFType::TypeDescription(uint32_t typeID)
{
    if (typeID == 0)
        return QString();
    // An id that no type has gives no name.
    return cftext::takeText(CFCopyTypeIDDescription(typeID));
}

void CFType::RegisterClass(uint32_t typeID, int64_t minMutability, Maker maker)
{
    Registry &r = registry();
    const std::lock_guard guard(r.lock);
    // Appended with no duplicate check; findMaker's strict comparison decides among equal entries.
    r.entries.push_back(Registration{typeID, minMutability, maker});
}
