#pragma once
// Platform dictionaries. Keys and values found in a dictionary come back as
// new wrappers of their own (immutable) class. A nil (or NULL-holding) key
// or value counts as absent: lookups answer false, the default or nil, and
// changes do nothing.
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

#include <vector>

class CFDictionary;
class CFMutableDictionary;
using CFDictionaryPtr = std::shared_ptr<CFDictionary>;
using CFMutableDictionaryPtr = std::shared_ptr<CFMutableDictionary>;

class CFDictionary : public CFType, public CFPropertyList {
public:
    // An immutable copy of source; holds NULL for a nil source.
    explicit CFDictionary(const CFDictionaryPtr &source);
    // An immutable dictionary of parallel key and value arrays:
    // OutOfBoundsException for different lengths, NilObjectException for a
    // nil element.
    CFDictionary(const std::vector<CFTypePtr> &keys, const std::vector<CFTypePtr> &values);
    CFDictionary(CFTypeRef ref, bool owned);

    bool HasKey(const CFTypePtr &key) const;
    bool HasValue(const CFTypePtr &value) const;
    // One new wrapper per key, in the dictionary's order.
    std::vector<CFTypePtr> Keys() const;
    // The value for key; the very defaultValue object when absent.
    CFTypePtr Lookup(const CFTypePtr &key, const CFTypePtr &defaultValue) const;
    // The value for key; nil when absent.
    CFTypePtr Value(const CFTypePtr &key) const;
    int64_t Count() const;

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    // A framework Dictionary (see framework/Dictionary.h) of the keys' and
    // values' Variants.
    QVariant VariantValue() const override;

protected:
    CFDictionary() = default;
    uint32_t ClassIDEvent() const override { return ClassID(); }
    // The address of a named callback table of the Carbon bundle.
    static const void *DefaultCallbacks(const QString &symbolName);
    // Both standard callback tables; RuntimeException when they cannot be
    // found (a dictionary never goes without them).
    static std::pair<const CFDictionaryKeyCallBacks *, const CFDictionaryValueCallBacks *>
    RequiredCallbacks();
};

class CFMutableDictionary : public CFDictionary {
public:
    // A new empty mutable dictionary.
    CFMutableDictionary();
    // A mutable copy of source; holds NULL for a nil source.
    explicit CFMutableDictionary(const CFDictionaryPtr &source);
    CFMutableDictionary(CFTypeRef ref, bool owned);

    // The assigning Value: adds or replaces. Changes of a platform
    // dictionary that is immutable (or full) raise RuntimeException.
    void Value(const CFTypePtr &key, const CFTypePtr &value);
    using CFDictionary::Value;
    void Remove(const CFTypePtr &key);
    void Clear();

    static void RegisterWithFactory();
};
