/*
 * Supplies the platform's single null object, read once by name from the Carbon bundle and cached;
 * every CFNull answers it as its reference.
 */
#include "cf/CFNull.h"

#include "cf/CFBundle.h"

CFNull::CFNull(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFTypeRef CFNull::NewCFNullRef()
{
    const void *address = Carbon::Bundle()->DataPointerNotRetained(QStringLiteral("kCFNull"));
    // The bundle gives the address of the kCFNull variable, which is dereferenced to reach the
    // object; a missing symbol leaves NULL cached.
    return address ? *static_cast<const ::CFNullRef *>(address) : nullptr;
}

CFTypeRef CFNull::CFNullRef()
{
    static const CFTypeRef ref = NewCFNullRef();
    return ref;
}

uint32_t CFNull::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFNullGetTypeID());
    return id;
}

void CFNull::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFNull>(ref, true); });
}
