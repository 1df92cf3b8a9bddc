/*
 * Implements CFDictionary as a vector of entries kept in insertion order, plus an unordered
 * multimap from key hash to vector index. A lookup hashes the key, walks every index with that
 * hash, and confirms each candidate with sameKey. The callback structs are copied at creation; a
 * zero callback means pointer identity for equality, address hashing, or no retain/release.
 * Mutation goes only through mutableDictOf, which requires isMutable. Removal rebuilds the whole
 * index, and equality hands CFEqual-compared value pairs back to the runtime through equalShape.
 */
#include "corefoundation/CFDictionary.h"

#include "corefoundation/CFRuntime.h"
#include "corefoundation/CFString.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <unordered_map>
#include <vector>

namespace {

// The retain callback of the standard CF-type callback sets. The allocator is ignored.
const void *retainValue(CFAllocatorRef, const void *value)
{
    return CFRetain(value);
}

void releaseValue(CFAllocatorRef, const void *value)
{
    CFRelease(value);
}

// Keys are copied when they are mutable strings, so a later change of the
// caller's string cannot move an entry.
const void *copyStringKey(CFAllocatorRef, const void *value)
{
    // Keys of any other type are retained, not copied.
    if (cfrt::typeOf(value) == CFStringGetTypeID())
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    return CFRetain(value);
}

// key and value hold whatever the retain callbacks returned, and are released through the matching
// release callbacks.
struct Entry {
    const void *key;
    const void *value;
};

struct Dictionary : cfrt::Object {
    // A NULL callback pointer gives an all-zero struct. Such a dictionary compares keys by
    // identity, hashes their addresses, retains nothing, and describes entries as hex addresses.
    Dictionary(const CFDictionaryKeyCallBacks *kcb, const CFDictionaryValueCallBacks *vcb,
               CFIndex capacity)
        : Object(CFDictionaryGetTypeID()), keyCallbacks(kcb ? *kcb : CFDictionaryKeyCallBacks{}),
          valueCallbacks(vcb ? *vcb : CFDictionaryValueCallBacks{}), capacity(capacity)
    {
    }
    // Releases every remaining entry through the release callbacks.
    ~Dictionary() override { clear(); }

    CFHashCode hashKey(const void *key) const
    {
        // Without a hash callback, the key's address is hashed.
        return keyCallbacks.hash ? keyCallbacks.hash(key)
                                 : qHash(reinterpret_cast<quintptr>(key), processHashSeed());
    }
    bool sameKey(const void *a, const void *b) const
    {
        // Identical pointers always match. Without an equal callback, identity is the only test.
        return a == b || (keyCallbacks.equal && keyCallbacks.equal(a, b));
    }
    bool sameValue(const void *a, const void *b) const
    {
        return a == b || (valueCallbacks.equal && valueCallbacks.equal(a, b));
    }
    const void *retainKey(const void *key) const
    {
        // The retain callback is always called with a NULL allocator.
        return keyCallbacks.retain ? keyCallbacks.retain(nullptr, key) : key;
    }
    const void *retainValue(const void *value) const
    {
        return valueCallbacks.retain ? valueCallbacks.retain(nullptr, value) : value;
    }
    void releaseEntry(const Entry &e) const
    {
        if (keyCallbacks.release)
            keyCallbacks.release(nullptr, e.key);
        if (valueCallbacks.release)
            valueCallbacks.release(nullptr, e.value);
    }

    // The entry index of key; -1 when absent.
    CFIndex find(const void *key) const
    {
        // Keys with colliding hashes share a range, so each candidate is confirmed by sameKey.
        const auto [first, last] = index.equal_range(hashKey(key));
        for (auto it = first; it != last; ++it) {
            if (sameKey(entries[it->second].key, key))
                return static_cast<CFIndex>(it->second);
        }
        return -1;
    }
    bool roomFor(CFIndex more) const
    {
        // A capacity of 0 means no limit. With capacity 2 and two entries, 2 + 1 > 2, so callers
        // drop the new pair silently.
        return capacity == 0 || static_cast<CFIndex>(entries.size()) + more <= capacity;
    }
    void add(const void *key, const void *value)
    {
        // entries.size() taken before push_back is the index the new entry will have.
        index.emplace(hashKey(key), entries.size());
        entries.push_back(Entry{retainKey(key), retainValue(value)});
    }
    void replace(CFIndex at, const void *value)
    {
        // The new value is retained before the old one is released. Setting the value an entry
        // already holds therefore never frees it in between.
        const void *retained = retainValue(value);
        if (valueCallbacks.release)
            valueCallbacks.release(nullptr, entries[at].value);
        entries[at].value = retained;
    }
    void removeAt(CFIndex at)
    {
        const Entry removed = entries[at];
        // Erasing shifts every later entry down one place, so all stored indexes past this point
        // are stale. The whole index is rebuilt, which costs time proportional to the count.
        entries.erase(entries.begin() + at);
        index.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            index.emplace(hashKey(entries[i].key), i);
        // The removed key and value are released only after the dictionary no longer holds them.
        releaseEntry(removed);
    }
    void clear()
    {
        std::vector<Entry> removed;
        // Entries are swapped out first, so the release callbacks run while the dictionary is
        // already empty.
        removed.swap(entries);
        index.clear();
        for (const Entry &e : removed)
            releaseEntry(e);
    }

    bool equal(const Object &other) const override { return equalByShape(other); }
    bool equalShape(const Object &other, std::vector<cfrt::RefPair> &pairs) const override
    {
        const auto &o = static_cast<const Dictionary &>(other);
        if (entries.size() != o.entries.size())
            return false;
        for (const Entry &e : entries) {
            // The key is looked up with the other dictionary's own key callbacks.
            const CFIndex at = o.find(e.key);
            if (at < 0)
                return false;
            const void *value = o.entries[at].value;
            if (e.value == value)
                continue;
            // Values compared by CFEqual are recorded as pairs for the runtime to compare, not
            // compared here. Other equal callbacks decide at once, using this dictionary's
            // callbacks.
            if (valueCallbacks.equal == CFEqual)
                pairs.emplace_back(e.value, value);
            else if (!sameValue(e.value, value))
                return false;
        }
        return true;
    }
    bool holdsValues() const override { return true; }
    // The count serves as the hash. Equal dictionaries have equal counts, so equal dictionaries
    // always hash alike.
    CFHashCode hash() const override { return entries.size(); }
    QString description() const override { return cfrt::describe(cfrt::toRef(this)); }
    bool descriptionParts(std::vector<cfrt::DescriptionPart> &parts) const override
    {
        // A value described by CFCopyDescription becomes a part of its own;
        // other callbacks give their text at once.
        const auto add = [&parts](CFDictionaryCopyDescriptionCallBack cb, const void *p,
                                  QString before) {
            if (cb == CFCopyDescription) {
                parts.push_back({std::move(before), p});
                return;
            }
            if (!cb) {
                parts.push_back({before + QStringLiteral("0x") +
                                     QString::number(reinterpret_cast<quintptr>(p), 16),
                                 nullptr});
                return;
            }
            const CFStringRef d = cb(p);
            parts.push_back({before + cfrt::stringText(d), nullptr});
            if (d)
                CFRelease(d);
        };
        // For one entry a = 1 the parts are "{", key part "\n    ", value part " = ", ";", and
        // "\n}". An empty dictionary gives "{}".
        parts.push_back({QStringLiteral("{"), nullptr});
        for (const Entry &e : entries) {
            add(keyCallbacks.copyDescription, e.key, QStringLiteral("\n    "));
            add(valueCallbacks.copyDescription, e.value, QStringLiteral(" = "));
            parts.push_back({QStringLiteral(";"), nullptr});
        }
        parts.push_back({entries.empty() ? QStringLiteral("}") : QStringLiteral("\n}"), nullptr});
        return true;
    }

    CFDictionaryKeyCallBacks keyCallbacks;
    CFDictionaryValueCallBacks valueCallbacks;
    // The entry limit for mutable dictionaries; 0 means unlimited. Immutable ones are created with
    // 0.
    CFIndex capacity;
    std::vector<Entry> entries;                        // insertion order
    std::unordered_multimap<CFHashCode, size_t> index; // key hash -> entry
};

const Dictionary *dictOf(CFDictionaryRef ref)
{
    return cfrt::cast<Dictionary>(ref, CFDictionaryGetTypeID());
}

Dictionary *mutableDictOf(CFMutableDictionaryRef ref)
{
    Dictionary *d = cfrt::cast<Dictionary>(ref, CFDictionaryGetTypeID());
    // On an immutable dictionary every mutator finds nullptr here and does nothing.
    return d && d->isMutable ? d : nullptr;
}

// The copy keeps the source's callbacks and adds each entry through them. With
// kCFCopyStringDictionaryKeyCallBacks, string keys are therefore copied again.
Dictionary *copyOf(const Dictionary &source, CFIndex capacity)
{
    Dictionary *copy =
        cfrt::create<Dictionary>(&source.keyCallbacks, &source.valueCallbacks, capacity);
    for (const Entry &e : source.entries)
        copy->add(e.key, e.value);
    return copy;
}

} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainValue, releaseValue, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copyStringKey, releaseValue, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainValue, releaseValue,
                                                                    CFCopyDescription, CFEqual};

CFTypeID CFDictionaryGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFDictionary");
    return id;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks)
{
    // A zero count accepts NULL arrays.
    if (numValues < 0 || (numValues > 0 && (!keys || !values)))
        return nullptr;
    Dictionary *dict = cfrt::create<Dictionary>(keyCallBacks, valueCallBacks, 0);
    // For a repeated key the later value wins, and the key keeps its first position. For example,
    // keys {a, b, a} with values {1, 2, 3} give a = 3, b = 2, and a count of 2.
    for (CFIndex i = 0; i < numValues; ++i) {
        const CFIndex at = dict->find(keys[i]);
        if (at >= 0)
            dict->replace(at, values[i]);
        else
            dict->add(keys[i], values[i]);
    }
    return cfrt::toRef<CFDictionaryRef>(dict);
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict)
{
    const Dictionary *source = dictOf(theDict);
    // Unlike CFDataCreateCopy, this always builds a new object, even from an immutable source.
    return source ? cfrt::toRef<CFDictionaryRef>(copyOf(*source, 0)) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
{
    if (capacity < 0)
        return nullptr;
    Dictionary *dict = cfrt::create<Dictionary>(keyCallBacks, valueCallBacks, capacity);
    dict->isMutable = true;
    return cfrt::toRef<CFMutableDictionaryRef>(dict);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict)
{
    const Dictionary *source = dictOf(theDict);
    // A capacity below the current count is rejected. For example, a source of 3 entries with
    // capacity 2 gives NULL, while capacity 0 is unlimited.
    if (!source || capacity < 0 ||
        (capacity > 0 && capacity < static_cast<CFIndex>(source->entries.size())))
        return nullptr;
    Dictionary *copy = copyOf(*source, capacity);
    copy->isMutable = true;
    return cfrt::toRef<CFMutableDictionaryRef>(copy);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    const Dictionary *d = dictOf(theDict);
    return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void *key)
{
    // Keys are unique, so the count is only ever 0 or 1.
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void *value)
{
    const Dictionary *d = dictOf(theDict);
    CFIndex count = 0;
    if (d) {
        // Each value is tested with sameValue: identity, or the equal callback when one is set.
        for (const Entry &e : d->entries)
            count += d->sameValue(e.value, value) ? 1 : 0;
    }
    return count;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key)
{
    const Dictionary *d = dictOf(theDict);
    return d && d->find(key) >= 0;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void *value)
{
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key)
{
    const void *value = nullptr;
    // A missing key and a key stored with a NULL value both give NULL here.
    CFDictionaryGetValueIfPresent(theDict, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value)
{
    const Dictionary *d = dictOf(theDict);
    const CFIndex at = d ? d->find(key) : -1;
    if (at < 0)
        return false;
    if (value)
        *value = d->entries[at].value;
    return true;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values)
{
    const Dictionary *d = dictOf(theDict);
    if (!d)
        return;
    // Both arrays must hold at least the count of entries. They are filled in insertion order, and
    // the two share the same order.
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys)
            keys[i] = d->entries[i].key;
        if (values)
            values[i] = d->entries[i].value;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void *context)
{
    const Dictionary *d = dictOf(theDict);
    if (!d || !applier)
        return;
    // The applier sees the entries in insertion order.
    for (const Entry &e : d->entries)
        applier(e.key, e.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    Dictionary *d = mutableDictOf(theDict);
    // An existing key keeps its value, and a full dictionary ignores the call.
    if (d && d->find(key) < 0 && d->roomFor(1))
        d->add(key, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    Dictionary *d = mutableDictOf(theDict);
    if (!d)
        return;
    // An existing entry keeps its stored key object and its position; only the value changes.
    const CFIndex at = d->find(key);
    if (at >= 0)
        d->replace(at, value);
    else if (d->roomFor(1))
        d->add(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    Dictionary *d = mutableDictOf(theDict);
    const CFIndex at = d ? d->find(key) : -1;
    // Does nothing when the key is absent.
    if (at >= 0)
        d->replace(at, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key)
{
    Dictionary *d = mutableDictOf(theDict);
    const CFIndex at = d ? d->find(key) : -1;
    if (at >= 0)
        d->removeAt(at);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict)
{
    if (Dictionary *d = mutableDictOf(theDict))
        d->clear();
}

uint64_t cfrt::dictionaryCost(uint64_t count)
{
    // Each entry: its place in the ordered list, a node of the index (the
    // hash, the place, the link) and the index's bucket.
    using IndexNode = std::pair<const CFHashCode, size_t>;
    // The constants come from the layout described above, counted per entry; the sizes depend on
    // the platform.
    const uint64_t perEntry =
        2 * sizeof(Entry) + sizeof(IndexNode) + sizeof(void *) + kHeapOverhead + 2 * sizeof(void *);
    // Even an empty dictionary is charged for the object and two further heap blocks.
    return sizeof(Dictionary) + kHeapOverhead + count * perEntry + 2 * kHeapOverhead;
}
