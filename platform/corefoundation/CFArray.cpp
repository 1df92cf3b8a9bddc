/*
 * Implements CFArray as a runtime object holding a vector of raw pointers and its own copy of the
 * caller's callbacks. Every value that enters passes through retain, and every value that leaves
 * (by removal, replacement or destruction) passes through release, so the callbacks alone decide
 * ownership. Each public call first gets the Array through arrayOf or mutableArrayOf; the mutable
 * form also gives null for an immutable array. When that lookup gives null, the call does nothing
 * or returns a neutral value. Ranges are checked with validRange before any index is read.
 */
#include "corefoundation/CFArray.h"

#include "corefoundation/CFRuntime.h"

#include <vector>

namespace {

// The retain and release callbacks of kCFTypeArrayCallBacks; the allocator argument is ignored.
const void *retainValue(CFAllocatorRef, const void *value)
{
    return CFRetain(value);
}

void releaseValue(CFAllocatorRef, const void *value)
{
    CFRelease(value);
}

struct Array : cfrt::Object {
    // The callbacks are copied by value, so the caller's struct need not outlive the array. Null
    // callbacks give all-null members: values are then kept raw, with no retain, release or equal
    // callback.
    Array(const CFArrayCallBacks *cb, CFIndex capacity)
        : Object(CFArrayGetTypeID()), callbacks(cb ? *cb : CFArrayCallBacks{}), capacity(capacity)
    {
    }
    // Releases each value still held, through the same callbacks that retained it.
    ~Array() override
    {
        for (const void *value : values)
            release(value);
    }

    const void *retain(const void *value) const
    {
        // Without a retain callback the pointer is stored as given. The allocator passed to
        // callbacks is always nullptr.
        return callbacks.retain ? callbacks.retain(nullptr, value) : value;
    }
    void release(const void *value) const
    {
        if (callbacks.release)
            callbacks.release(nullptr, value);
    }
    bool same(const void *a, const void *b) const
    {
        // Identical pointers always match, even when there is no equal callback. Otherwise the
        // equal callback alone decides.
        return a == b || (callbacks.equal && callbacks.equal(a, b));
    }
    bool roomFor(CFIndex more) const
    {
        // With capacity 3, a size of 2 leaves room for 1 more (2+1 <= 3), but a size of 3 leaves
        // none.
        return capacity == 0 || static_cast<CFIndex>(values.size()) + more <= capacity;
    }

    bool equal(const Object &other) const override { return equalByShape(other); }
    bool equalShape(const Object &other, std::vector<cfrt::RefPair> &pairs) const override
    {
        const auto &o = static_cast<const Array &>(other);
        if (values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i) {
            // With CFEqual as the callback, differing pointers are not compared here: each pair is
            // pushed into pairs for the caller to compare. Any other callback is applied at once
            // through same.
            if (values[i] == o.values[i])
                continue;
            if (callbacks.equal == CFEqual)
                pairs.emplace_back(values[i], o.values[i]);
            else if (!same(values[i], o.values[i]))
                return false;
        }
        return true;
    }
    bool holdsValues() const override { return true; }
    // Only the count is hashed, so equal arrays hash alike, and arrays of the same length collide.
    CFHashCode hash() const override { return values.size(); }
    QString description() const override { return cfrt::describe(cfrt::toRef(this)); }
    // Each part is some text plus an optional value. Values whose callback is CFCopyDescription
    // are handed on as values for the runtime to describe. Other callbacks are called here and
    // their string is released. With no callback, the value is shown as its pointer in hex. Two
    // values give "(", "\n    "+v0, ",\n    "+v1, "\n)"; no values give "()".
    bool descriptionParts(std::vector<cfrt::DescriptionPart> &parts) const override
    {
        parts.push_back({QStringLiteral("("), nullptr});
        for (size_t i = 0; i < values.size(); ++i) {
            QString separator = i ? QStringLiteral(",\n    ") : QStringLiteral("\n    ");
            if (callbacks.copyDescription == CFCopyDescription) {
                parts.push_back({separator, values[i]});
            } else if (callbacks.copyDescription) {
                const CFStringRef d = callbacks.copyDescription(values[i]);
                parts.push_back({separator + cfrt::stringText(d), nullptr});
                if (d)
                    CFRelease(d);
            } else {
                parts.push_back({separator + QStringLiteral("0x") +
                                     QString::number(reinterpret_cast<quintptr>(values[i]), 16),
                                 nullptr});
            }
        }
        parts.push_back({values.empty() ? QStringLiteral(")") : QStringLiteral("\n)"), nullptr});
        return true;
    }

    CFArrayCallBacks callbacks;
    // 0 means no limit; see roomFor.
    CFIndex capacity;
    std::vector<const void *> values;
};

const Array *arrayOf(CFArrayRef ref)
{
    return cfrt::cast<Array>(ref, CFArrayGetTypeID());
}

Array *mutableArrayOf(CFMutableArrayRef ref)
{
    Array *a = cfrt::cast<Array>(ref, CFArrayGetTypeID());
    return a && a->isMutable ? a : nullptr;
}

// Written as length <= count - location so that location + length cannot overflow. With count 5:
// {2,3} passes, {2,4} fails, and {5,0} passes as an empty range at the end.
bool validRange(const Array &a, CFRange range)
{
    const auto count = static_cast<CFIndex>(a.values.size());
    return range.location >= 0 && range.length >= 0 && range.location <= count &&
           range.length <= count - range.location;
}

// The copy takes the source's callbacks and retains each value through them, so copy and source
// each hold their own reference.
Array *copyOf(const Array &source, CFIndex capacity)
{
    Array *copy = cfrt::create<Array>(&source.callbacks, capacity);
    copy->values.reserve(source.values.size());
    for (const void *value : source.values)
        copy->values.push_back(copy->retain(value));
    return copy;
}

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainValue, releaseValue, CFCopyDescription,
                                                CFEqual};

CFTypeID CFArrayGetTypeID()
{
    // Registered once, on first use; later calls return the same id.
    static const CFTypeID id = cfrt::registerClass("CFArray");
    return id;
}

// Makes an immutable array with no capacity limit. The allocator is ignored.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks)
{
    if (numValues < 0 || (numValues > 0 && !values))
        return nullptr;
    Array *array = cfrt::create<Array>(callBacks, 0);
    array->values.reserve(numValues);
    for (CFIndex i = 0; i < numValues; ++i)
        array->values.push_back(array->retain(values[i]));
    return cfrt::toRef<CFArrayRef>(array);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray)
{
    const Array *source = arrayOf(theArray);
    return source ? cfrt::toRef<CFArrayRef>(copyOf(*source, 0)) : nullptr;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks)
{
    if (capacity < 0)
        return nullptr;
    Array *array = cfrt::create<Array>(callBacks, capacity);
    array->isMutable = true;
    return cfrt::toRef<CFMutableArrayRef>(array);
}

// The capacity must be 0 or at least the source's count. For a source of 4 values, capacity 3
// gives null and capacity 4 is accepted.
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray)
{
    const Array *source = arrayOf(theArray);
    if (!source || capacity < 0 ||
        (capacity > 0 && capacity < static_cast<CFIndex>(source->values.size())))
        return nullptr;
    Array *copy = copyOf(*source, capacity);
    copy->isMutable = true;
    return cfrt::toRef<CFMutableArrayRef>(copy);
}

CFIndex CFArrayGetCount(CFArrayRef theArray)
{
    const Array *a = arrayOf(theArray);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    const Array *a = arrayOf(theArray);
    if (!a || idx < 0 || idx >= static_cast<CFIndex>(a->values.size()))
        return nullptr;
    return a->values[idx];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values)
{
    const Array *a = arrayOf(theArray);
    if (!a || !values || !validRange(*a, range))
        return;
    for (CFIndex i = 0; i < range.length; ++i)
        values[i] = a->values[range.location + i];
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value)
{
    const Array *a = arrayOf(theArray);
    if (!a || !validRange(*a, range))
        return kCFNotFound;
    // A linear scan from the start of the range, matching through same.
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (a->same(a->values[i], value))
            return i;
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value)
{
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void *context)
{
    const Array *a = arrayOf(theArray);
    if (!a || !applier || !validRange(*a, range))
        return;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(a->values[i], context);
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value)
{
    Array *a = mutableArrayOf(theArray);
    // A full array drops the value silently, without retaining it.
    if (a && a->roomFor(1))
        a->values.push_back(a->retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
{
    Array *a = mutableArrayOf(theArray);
    // idx may equal the count, which inserts at the end.
    if (!a || idx < 0 || idx > static_cast<CFIndex>(a->values.size()) || !a->roomFor(1))
        return;
    a->values.insert(a->values.begin() + idx, a->retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
{
    Array *a = mutableArrayOf(theArray);
    if (!a || idx < 0 || idx > static_cast<CFIndex>(a->values.size()))
        return;
    // Appending goes through CFArrayAppendValue, so the capacity check applies. Replacing an
    // existing value never needs room.
    if (idx == static_cast<CFIndex>(a->values.size())) {
        CFArrayAppendValue(theArray, value);
        return;
    }
    // Retain first: the new value may be the one it replaces.
    const void *retained = a->retain(value);
    a->release(a->values[idx]);
    a->values[idx] = retained;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
{
    Array *a = mutableArrayOf(theArray);
    if (!a || idx < 0 || idx >= static_cast<CFIndex>(a->values.size()))
        return;
    // The value is erased before its release runs, so it is already out of the array when the
    // callback sees it.
    const void *removed = a->values[idx];
    a->values.erase(a->values.begin() + idx);
    a->release(removed);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
{
    Array *a = mutableArrayOf(theArray);
    if (!a)
        return;
    // The swap empties the array before any release runs, so each release callback finds it
    // already empty.
    std::vector<const void *> removed;
    removed.swap(a->values);
    for (const void *value : removed)
        a->release(value);
}

// Estimates the memory of an array: the object with its heap overhead, plus two pointer slots per
// value with a second overhead. For 10 values with 8-byte pointers, that is sizeof(Array) +
// 2*kHeapOverhead + 160.
uint64_t cfrt::arrayCost(uint64_t count)
{
    return sizeof(Array) + kHeapOverhead + 2 * count * sizeof(const void *) + kHeapOverhead;
}
