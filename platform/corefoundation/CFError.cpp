/*
 * Implements error objects as runtime objects holding a copied domain string, a code and an owned
 * user-info dictionary. CFErrorCreate copies its inputs, so later changes by the caller do not
 * reach the error, and the destructor releases both copies. The accessors return NULL or 0 for
 * anything that is not a CFError. The description comes from the user info, or else is built from
 * the domain and code.
 */
#include "corefoundation/CFError.h"

#include "corefoundation/CFRuntime.h"
#include "corefoundation/CFString.h"

namespace {

struct Error : cfrt::Object {
    Error(CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
        : Object(CFErrorGetTypeID()), domain(domain), code(code), userInfo(userInfo)
    {
    }
    ~Error() override
    {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    bool equal(const Object &other) const override
    {
        const auto &o = static_cast<const Error &>(other);
        return code == o.code && CFEqual(domain, o.domain) && CFEqual(userInfo, o.userInfo);
    }
    // Hashing only the code agrees with equal, because equal errors share a code.
    CFHashCode hash() const override { return static_cast<CFHashCode>(code); }
    QString description() const override
    {
        // Delegates to CFErrorCopyDescription and releases the string it returns, so the text
        // matches the public call.
        CFStringRef text = CFErrorCopyDescription(
            cfrt::toRef<CFErrorRef>(static_cast<const cfrt::Object *>(this)));
        QString result = cfrt::stringText(text);
        CFRelease(text);
        return result;
    }

    CFStringRef domain; // owned
    CFIndex code;
    CFDictionaryRef userInfo; // owned, never NULL
};

const Error *errorOf(CFErrorRef ref)
{
    return cfrt::cast<Error>(ref, CFErrorGetTypeID());
}

} // namespace

const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainMach = CFSTR("NSMachErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");
const CFStringRef kCFErrorUnderlyingErrorKey = CFSTR("NSUnderlyingError");

CFTypeID CFErrorGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFError");
    return id;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo)
{
    // The allocator is ignored, and a domain that is not a CFString gives NULL.
    if (cfrt::typeOf(domain) != CFStringGetTypeID())
        return nullptr;
    // Without user info, an empty dictionary is made so the field is never NULL and later lookups
    // need no check.
    CFDictionaryRef info =
        userInfo ? CFDictionaryCreateCopy(nullptr, userInfo)
                 : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
    if (!info)
        return nullptr;
    return cfrt::toRef<CFErrorRef>(
        cfrt::create<Error>(CFStringCreateCopy(nullptr, domain), code, info));
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err)
{
    const Error *e = errorOf(err);
    return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err)
{
    const Error *e = errorOf(err);
    return e ? e->code : 0;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err)
{
    const Error *e = errorOf(err);
    return e ? static_cast<CFDictionaryRef>(CFRetain(e->userInfo)) : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err)
{
    const Error *e = errorOf(err);
    if (!e)
        return nullptr;
    // The stored description is used only when it is a CFString. Otherwise a POSIX-domain error
    // with code 2 reads "The operation couldn’t be completed. (NSPOSIXErrorDomain error 2.)".
    const void *described = CFDictionaryGetValue(e->userInfo, kCFErrorLocalizedDescriptionKey);
    if (cfrt::typeOf(described) == CFStringGetTypeID())
        return static_cast<CFStringRef>(CFRetain(described));
    return cfrt::createString(
        QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
            .arg(cfrt::stringText(e->domain))
            .arg(e->code));
}
