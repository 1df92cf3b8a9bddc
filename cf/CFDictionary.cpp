/*
 * Wraps platform dictionaries in shared wrapper objects. Constructors copy a source, build from
 * parallel arrays or adopt a reference. Queries read through the platform's dictionary functions
 * and wrap each key or value they find as a new non-owning wrapper. The mutable subclass changes
 * the dictionary in place. The array constructor and the empty mutable constructor both need the
 * standard callback tables, fetched by name from the Carbon bundle, so that entries are retained
 * and keys compared by value. Every change is checked by reading the dictionary back, since the
 * platform call itself reports nothing.
 */
#include "cf/CFDictionary.h"

#include "cf/CFBundle.h"
#include "cf/CFVariant.h"
#include "framework/Dictionary.h"

namespace {

CFDictionaryRef dictRef(const CFType &wrapper)
{
    return static_cast<CFDictionaryRef>(wrapper.Reference());
}

// Const is cast away only for the platform's changing calls; a wrapper of an immutable dictionary
// still passes through here, which is why each change is verified afterwards.
CFMutableDictionaryRef mutableRef(const CFType &wrapper)
{
    return const_cast<CFMutableDictionaryRef>(dictRef(wrapper));
}

} // namespace

CFDictionary::CFDictionary(const CFDictionaryPtr &source)
{
    if (!IsNil(source))
        Constructor(CFDictionaryCreateCopy(nullptr, dictRef(*source)), true);
}

CFDictionary::CFDictionary(const std::vector<CFTypePtr> &keys, const std::vector<CFTypePtr> &values)
{
    // Keys and values are paired by index, so the arrays must match in length; e.g. 3 keys and 2
    // values throw before anything is created.
    if (keys.size() != values.size())
        throw OutOfBoundsException();
    std::vector<const void *> keyRefs;
    std::vector<const void *> valueRefs;
    keyRefs.reserve(keys.size());
    valueRefs.reserve(values.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // A nil at any index aborts construction before the platform dictionary is made.
        if (IsNil(keys[i]) || IsNil(values[i]))
            throw NilObjectException();
        keyRefs.push_back(keys[i]->Reference());
        valueRefs.push_back(values[i]->Reference());
    }
    // Fetched once per process; if RequiredCallbacks throws, the static stays uninitialised and
    // the next construction tries again.
    static const auto callbacks = RequiredCallbacks();
    Constructor(CFDictionaryCreate(nullptr, keyRefs.data(), valueRefs.data(),
                                   static_cast<CFIndex>(keyRefs.size()), callbacks.first,
                                   callbacks.second),
                true);
}

CFDictionary::CFDictionary(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

const void *CFDictionary::DefaultCallbacks(const QString &symbolName)
{
    return Carbon::Bundle()->DataPointerNotRetained(symbolName);
}

std::pair<const CFDictionaryKeyCallBacks *, const CFDictionaryValueCallBacks *>
CFDictionary::RequiredCallbacks()
{
    const auto *keys = static_cast<const CFDictionaryKeyCallBacks *>(
        DefaultCallbacks(QStringLiteral("kCFTypeDictionaryKeyCallBacks")));
    const auto *values = static_cast<const CFDictionaryValueCallBacks *>(
        DefaultCallbacks(QStringLiteral("kCFTypeDictionaryValueCallBacks")));
    // A missing table throws, because a dictionary made with NULL callbacks would neither retain
    // its entries nor compare keys by value.
    if (!keys || !values)
        throw RuntimeException(QStringLiteral("dictionary callbacks not found"));
    return {keys, values};
}

bool CFDictionary::HasKey(const CFTypePtr &key) const
{
    return Reference() && !IsNil(key) && CFDictionaryContainsKey(dictRef(*this), key->Reference());
}

bool CFDictionary::HasValue(const CFTypePtr &value) const
{
    return Reference() && !IsNil(value) &&
           CFDictionaryContainsValue(dictRef(*this), value->Reference());
}

std::vector<CFTypePtr> CFDictionary::Keys() const
{
    std::vector<CFTypePtr> keys;
    const int64_t count = Count();
    if (count <= 0)
        return keys;
    // Count is positive here, so the buffer has one slot per key; NULL for the values array skips
    // copying them.
    std::vector<const void *> refs(count);
    CFDictionaryGetKeysAndValues(dictRef(*this), refs.data(), nullptr);
    keys.reserve(count);
    for (const void *ref : refs)
        keys.push_back(NewObject(ref, false, 0));
    return keys;
}

CFTypePtr CFDictionary::Lookup(const CFTypePtr &key, const CFTypePtr &defaultValue) const
{
    if (!Reference() || IsNil(key))
        return defaultValue;
    const void *value = nullptr;
    // The return value, not the fetched pointer, tells a present key from an absent one.
    if (!CFDictionaryGetValueIfPresent(dictRef(*this), key->Reference(), &value))
        return defaultValue;
    return NewObject(value, false, 0);
}

CFTypePtr CFDictionary::Value(const CFTypePtr &key) const
{
    return Lookup(key, nullptr);
}

int64_t CFDictionary::Count() const
{
    return Reference() ? CFDictionaryGetCount(dictRef(*this)) : 0;
}

QVariant CFDictionary::VariantValue() const
{
    // Without a reference the answer is an empty framework Dictionary rather than an empty
    // Variant.
    return Reference() ? cfvariant::of(Reference()) : QVariant::fromValue(Dictionary());
}

uint32_t CFDictionary::ClassID()
{
    // Cached in a function-local static, so the platform is asked only once.
    static const auto id = static_cast<uint32_t>(CFDictionaryGetTypeID());
    return id;
}

void CFDictionary::RegisterWithFactory()
{
    // Registered under 0; the mutable subclass registers the same type ID under 1.
    RegisterClass(ClassID(), 0, [](CFTypeRef ref) -> CFTypePtr {
        return std::make_shared<CFDictionary>(ref, true);
    });
}

CFMutableDictionary::CFMutableDictionary()
{
    // Uses the same retry-on-throw static caching as the array constructor.
    static const auto callbacks = RequiredCallbacks();
    Constructor(CFDictionaryCreateMutable(nullptr, 0, callbacks.first, callbacks.second), true);
}

CFMutableDictionary::CFMutableDictionary(const CFDictionaryPtr &source)
{
    if (!IsNil(source))
        Constructor(CFDictionaryCreateMutableCopy(nullptr, 0, dictRef(*source)), true);
}

CFMutableDictionary::CFMutableDictionary(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

void CFMutableDictionary::Value(const CFTypePtr &key, const CFTypePtr &value)
{
    if (!Reference() || IsNil(key) || IsNil(value))
        return;
    // Success is judged by reading the key back: the stored value should be the very object passed
    // in, so any other reference means the set was refused.
    CFDictionarySetValue(mutableRef(*this), key->Reference(), value->Reference());
    // The platform refuses to change an immutable or full dictionary.
    if (CFDictionaryGetValue(dictRef(*this), key->Reference()) != value->Reference())
        throw RuntimeException(QStringLiteral("The dictionary cannot be changed."));
}

void CFMutableDictionary::Remove(const CFTypePtr &key)
{
    if (!Reference() || IsNil(key))
        return;
    CFDictionaryRemoveValue(mutableRef(*this), key->Reference());
    // Still finding the key after removal means the dictionary refused the change.
    if (CFDictionaryContainsKey(dictRef(*this), key->Reference()))
        throw RuntimeException(QStringLiteral("The dictionary cannot be changed."));
}

void CFMutableDictionary::Clear()
{
    if (!Reference())
        return;
    CFDictionaryRemoveAllValues(mutableRef(*this));
    // A non-zero count after clearing means the platform kept the entries.
    if (Count() != 0)
        throw RuntimeException(QStringLiteral("The dictionary cannot be changed."));
}

void CFMutableDictionary::RegisterWithFactory()
{
    RegisterClass(ClassID(), 1, [](CFTypeRef ref) -> CFTypePtr {
        return std::make_shared<CFMutableDictionary>(ref, true);
    });
}
