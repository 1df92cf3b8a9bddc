/*
 * Maps the platform's two Boolean objects to two process-wide wrappers. Each is fetched once by
 * symbol name from the Carbon bundle, and the factory turns any Boolean reference into one of
 * them.
 */
#include "cf/CFBoolean.h"

#include "cf/CFBundle.h"

CFBoolean::CFBoolean(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFBooleanPtr CFBoolean::Get(bool value)
{
    const void *address = Carbon::Bundle()->DataPointerNotRetained(
        value ? QStringLiteral("kCFBooleanTrue") : QStringLiteral("kCFBooleanFalse"));
    // The symbol's address holds the object, which the wrapper does not own, hence owned false.
    CFTypeRef ref = address ? *static_cast<const CFBooleanRef *>(address) : nullptr;
    return std::make_shared<CFBoolean>(ref, false);
}

CFBooleanPtr CFBoolean::GetTrue()
{
    static const CFBooleanPtr wrapper = Get(true);
    return wrapper;
}

CFBooleanPtr CFBoolean::GetFalse()
{
    static const CFBooleanPtr wrapper = Get(false);
    return wrapper;
}

bool CFBoolean::BoolValue() const
{
    return Reference() && CFBooleanGetValue(static_cast<CFBooleanRef>(Reference()));
}

uint32_t CFBoolean::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFBooleanGetTypeID());
    return id;
}

void CFBoolean::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0, [](CFTypeRef ref) -> CFTypePtr {
        // The two Boolean objects are shared: no new wrapper, and the count
        // handed to the factory goes back.
        const CFBooleanPtr trueWrapper = GetTrue();
        // Any reference other than the True object gets the False wrapper.
        const bool isTrue = ref == trueWrapper->Reference();
        CFRelease(ref);
        return isTrue ? trueWrapper : GetFalse();
    });
}

namespace CoreFoundation {

CFBooleanPtr CFBoolean(bool value)
{
    return value ? ::CFBoolean::GetTrue() : ::CFBoolean::GetFalse();
}

} // namespace CoreFoundation
