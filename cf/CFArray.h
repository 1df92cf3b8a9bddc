#pragma once
// Platform arrays. Elements found in an array come back as new wrappers of
// their own (immutable) class that retain the element.
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

#include <QStringList>

#include <vector>

class CFArray;
class CFMutableArray;
using CFArrayPtr = std::shared_ptr<CFArray>;
using CFMutableArrayPtr = std::shared_ptr<CFMutableArray>;

class CFArray : public CFType, public CFPropertyList {
public:
    // An immutable array of the wrappers' objects in order; a nil (or
    // NULL-holding) element raises NilObjectException.
    explicit CFArray(const std::vector<CFTypePtr> &values);
    // An immutable array of platform strings of the texts (the empty text
    // gives an empty string); TypeMismatchException for a text that cannot
    // become a platform string.
    explicit CFArray(const QStringList &texts);
    CFArray(CFTypeRef ref, bool owned);

    // A new immutable copy; a new wrapper of NULL when this holds NULL.
    CFArrayPtr Clone() const;
    // The element's reference, not retained. NULL for any index when the
    // array holds NULL; otherwise OutOfBoundsException outside 0..Count-1.
    CFTypeRef Value(int64_t index) const;
    // Each element's Variant converted to text.
    QStringList StringValues() const;
    // 0 when the array holds NULL.
    int64_t Count() const;

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    // A QVariantList of the elements' Variants (nested values convert too).
    QVariant VariantValue() const override;

protected:
    CFArray() = default;
    uint32_t ClassIDEvent() const override { return ClassID(); }
    // The standard array callbacks, fetched by name once; RuntimeException
    // when they cannot be found (an array never goes without them).
    static const CFArrayCallBacks *DefaultCallbacks();
    // The references of the wrappers; NilObjectException for a nil element.
    static std::vector<const void *> GetValuesAsCArray(const std::vector<CFTypePtr> &values);
};

class CFMutableArray : public CFArray {
public:
    // capacity 0 means unlimited; OutOfBoundsException for a negative one.
    explicit CFMutableArray(int64_t capacity);
    // Mutable arrays of the wrappers or texts (as CFArray's constructors).
    explicit CFMutableArray(const std::vector<CFTypePtr> &values);
    explicit CFMutableArray(const QStringList &texts);
    CFMutableArray(CFTypeRef ref, bool owned);

    // NilObjectException for a nil value or a receiver that holds NULL;
    // RuntimeException when the platform array cannot grow (immutable, or
    // full at its capacity).
    void Append(const CFTypePtr &value);
    // The assigning Value: replaces the element at index;
    // OutOfBoundsException outside 0..Count-1 (it never appends);
    // RuntimeException for an immutable platform array.
    void Value(int64_t index, const CFTypePtr &value);
    using CFArray::Value;
    // Appends a raw reference, which the array retains.
    void AppendPtr(CFTypeRef value);

    static void RegisterWithFactory();

private:
    void adoptMutableCopy(CFArrayRef source);
};

// Element access on an array, as if they were its methods.
namespace CFArrayExtension {
// The element in a new wrapper of its own class; a wrapper of NULL when the
// array holds NULL.
CFTypePtr CFValue(const CFArrayPtr &array, int64_t index);
// The element as a platform string retained for the caller;
// TypeMismatchException when it is not a string.
CFStringRef CFStringRefValue(const CFArrayPtr &array, int64_t index);
} // namespace CFArrayExtension
