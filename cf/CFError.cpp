/*
 * Reads the code, description and domain of a platform error object, answering 0 or an empty
 * string when the wrapper holds NULL.
 */
#include "cf/CFError.h"

#include "cf/CFString.h"
#include "cf/CFText.h"

namespace {

CFErrorRef errorRef(const CFType &wrapper)
{
    return static_cast<CFErrorRef>(const_cast<void *>(wrapper.Reference()));
}

} // namespace

CFError::CFError(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

int64_t CFError::Code() const
{
    return IsNil(this) ? 0 : CFErrorGetCode(errorRef(*this));
}

QString CFError::Description() const
{
    if (IsNil(this))
        return QString();
    // The copy function hands back an owned string, released after conversion; the null test keeps
    // CFRelease from being called with NULL.
    CFStringRef description = CFErrorCopyDescription(errorRef(*this));
    QString text = cftext::toText(description);
    if (description)
        CFRelease(description);
    return text;
}

QString CFError::Domain() const
{
    if (IsNil(this))
        return QString();
    // The domain is only borrowed from the error, so it is retained for the conversion and
    // released after it, keeping the count balanced.
    CFStringRef domain = CoreFoundation::CFStringRetain(CFErrorGetDomain(errorRef(*this)));
    QString text = cftext::toText(domain);
    if (domain)
        CFRelease(domain);
    return text;
}

uint32_t CFError::ClassID()
{
    return static_cast<uint32_t>(CFErrorGetTypeID());
}
