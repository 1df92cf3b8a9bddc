/*
 * Provides one locale object, created on first request and made immortal; CFLocaleGetIdentifier
 * answers only for that type and gives NULL for anything else.
 */
#include "corefoundation/CFLocale.h"

#include "corefoundation/CFRuntime.h"

namespace {

struct Locale : cfrt::Object {
    Locale() : Object(CFLocaleGetTypeID()) {}
    QString description() const override { return QStringLiteral("<CFLocale system>"); }
};

} // namespace

CFTypeID CFLocaleGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFLocale");
    return id;
}

CFLocaleRef CFLocaleGetSystem()
{
    static const CFLocaleRef system =
        cfrt::toRef<CFLocaleRef>(cfrt::makeImmortal(cfrt::create<Locale>()));
    return system;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    return cfrt::typeOf(locale) == CFLocaleGetTypeID() ? CFSTR("") : nullptr;
}
