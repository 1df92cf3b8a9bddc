/*
 * Wraps growable platform strings. Constructors make a new mutable string, and Append and the case
 * changes work on it in place through MutableRef, which only casts the held reference. Each change
 * returns without acting when the reference is NULL.
 */
#include "cf/CFMutableString.h"

#include "cf/CFText.h"
#include "corefoundation/CFMutableString.h"

CFMutableString::CFMutableString(int64_t maxLength)
{
    // A negative limit is clamped to 0, meaning no limit; e.g. -5 gives an unbounded string.
    Constructor(CFStringCreateMutable(nullptr, maxLength < 0 ? 0 : maxLength), true);
}

CFMutableString::CFMutableString(const QString &text) : CFMutableString(int64_t(0))
{
    Append(text);
}

CFMutableString::CFMutableString(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFMutableStringRef CFMutableString::MutableRef() const
{
    // The platform refuses to change an immutable value, so no test here.
    const CFTypeRef ref = Reference();
    return static_cast<CFMutableStringRef>(const_cast<void *>(ref));
}

void CFMutableString::Append(const QString &text)
{
    const CFMutableStringRef string = MutableRef();
    if (!string || text.isEmpty())
        return;
    // The converted text is a temporary platform string, released right after the append has
    // copied it.
    const CFStringRef appended = cftext::toPlatform(text);
    CFStringAppend(string, appended);
    CFRelease(appended);
}

void CFMutableString::ToLowercase()
{
    // Without a system locale no case change is made.
    if (const CFMutableStringRef string = MutableRef())
        if (const CFLocaleRef locale = CFLocaleGetSystem())
            CFStringLowercase(string, locale);
}

void CFMutableString::ToUppercase()
{
    if (const CFMutableStringRef string = MutableRef())
        if (const CFLocaleRef locale = CFLocaleGetSystem())
            CFStringUppercase(string, locale);
}

void CFMutableString::RegisterWithFactory()
{
    RegisterClass(ClassID(), 2, [](CFTypeRef ref) -> CFTypePtr {
        return std::make_shared<CFMutableString>(ref, true);
    });
}
