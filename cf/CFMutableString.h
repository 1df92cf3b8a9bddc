#pragma once
// Growable platform strings, changed in place. Unlike CFString, the empty
// text gives an empty mutable string, not a wrapper of NULL. The changing
// operations do nothing on a wrapper of an immutable string or of NULL.
#include "cf/CFString.h"

class CFMutableString;
using CFMutableStringPtr = std::shared_ptr<CFMutableString>;

class CFMutableString : public CFString {
public:
    // An empty string of at most maxLength characters (0: no limit).
    explicit CFMutableString(int64_t maxLength);
    // The text in a new mutable string; TypeMismatchException for a text
    // that cannot become a platform string.
    explicit CFMutableString(const QString &text);
    CFMutableString(CFTypeRef ref, bool owned);

    void Append(const QString &text);
    // Unicode default case mappings of the system locale.
    void ToLowercase();
    void ToUppercase();

    static void RegisterWithFactory();

private:
    // The reference when it is a string the platform lets us change.
    CFMutableStringRef MutableRef() const;
};
