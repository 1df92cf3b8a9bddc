/*
 * Builds string wrappers so that every path ends in AdoptString. AdoptString refuses a non-string,
 * stores NULL for an empty string and otherwise retains. The text constructor and
 * CoreFoundation::CFString create a platform string, let AdoptString take its own count, then
 * release the creation count, so the wrapper ends holding exactly one.
 */
#include "cf/CFString.h"

#include "cf/CFText.h"

CFString::CFString(const QString &text)
{
    CFStringRef string = cftext::toPlatform(text);
    AdoptString(string);
    CFRelease(string);
}

CFString::CFString(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

void CFString::AdoptString(CFStringRef string)
{
    // Constructor with owned false raises through VerifyType and, since no count was handed over,
    // releases nothing.
    if (string && CFGetTypeID(string) != ClassIDEvent())
        Constructor(string, false); // raises TypeMismatchException
    else if (!string || CFStringGetLength(string) == 0)
        Constructor(nullptr, true);
    else
        Constructor(CFRetain(string), true);
}

CFStringPtr CFString::FromCFStringRef(CFStringRef string)
{
    // The protected default constructor gives a NULL-holding wrapper for AdoptString to fill.
    CFStringPtr wrapper(new CFString());
    wrapper->AdoptString(string);
    return wrapper;
}

CFStringRef CFString::ToCFStringRef() const
{
    return static_cast<CFStringRef>(Reference() ? CFRetain(Reference()) : nullptr);
}

QString CFString::StringValue() const
{
    CFStringRef string = ToCFStringRef();
    QString text = cftext::toText(string);
    // ToCFStringRef added a count, released here once the text is copied.
    if (string)
        CFRelease(string);
    return text;
}

uint32_t CFString::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFStringGetTypeID());
    return id;
}

void CFString::RegisterWithFactory()
{
    // Minimum mutability 0 makes this entry fit every request; the maker's wrapper adopts the
    // count the factory hands over.
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFString>(ref, true); });
}

namespace CoreFoundation {

CFStringPtr CFString(const QString &text)
{
    // For example, "" gives a platform string of length 0, so the wrapper returned holds NULL.
    CFStringRef string = cftext::toPlatform(text);
    CFStringPtr wrapper = ::CFString::FromCFStringRef(string);
    CFRelease(string);
    return wrapper;
}

CFStringRef CFStringRetain(CFTypeRef ref)
{
    return static_cast<CFStringRef>(ref ? CFRetain(ref) : nullptr);
}

} // namespace CoreFoundation
