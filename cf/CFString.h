#pragma once
// Platform strings. A CFString never holds an empty string: the empty text
// is held as NULL, so storing it as a preference removes the key.
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

class CFString;
using CFStringPtr = std::shared_ptr<CFString>;

class CFString : public CFType, public CFPropertyList {
public:
    // TypeMismatchException for a text that cannot become a platform string.
    explicit CFString(const QString &text);
    CFString(CFTypeRef ref, bool owned);

    // The conversion from a platform string: retains it (NULL for a missing
    // or empty string).
    static CFStringPtr FromCFStringRef(CFStringRef string);
    // The conversion to a platform string: the reference with one count
    // added for the caller; NULL when the wrapper holds NULL.
    CFStringRef ToCFStringRef() const;
    // "" when the wrapper holds NULL.
    QString StringValue() const;

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    // A text Variant (the empty text for NULL).
    QVariant VariantValue() const override { return QVariant(StringValue()); }

protected:
    CFString() = default;
    uint32_t ClassIDEvent() const override { return ClassID(); }
    // Stores a platform string the way the conversion from one does.
    void AdoptString(CFStringRef string);
};

namespace CoreFoundation {
// A new wrapper of the text (NULL for "").
CFStringPtr CFString(const QString &text);
// ref with one count added for the caller; NULL for NULL.
CFStringRef CFStringRetain(CFTypeRef ref);
} // namespace CoreFoundation
