/*
 * Reads and writes the running application's preferences through the platform's app-preference
 * calls. The domain constants are fetched by name from the Carbon bundle once and cached, and each
 * call returns early when one it needs is missing. Keys become short-lived platform strings for
 * each call, and values travel as property-list wrappers. The shared mDirty flag marks writes not
 * yet synced and is cleared when Sync succeeds.
 */
#include "cf/CFPreferences.h"

#include "cf/CFArray.h"
#include "cf/CFBundle.h"
#include "cf/CFText.h"
#include "corefoundation/CFPreferences.h"

std::atomic<bool> CFPreferences::mDirty{false};

namespace {

CFStringRef lookUp(const char *symbol)
{
    const void *address = Carbon::Bundle()->DataPointerNotRetained(QLatin1String(symbol));
    // The bundle gives the address of a string variable, which is dereferenced; a missing symbol
    // gives NULL.
    return address ? *static_cast<const CFStringRef *>(address) : nullptr;
}

// A key as a platform string for one call.
struct Key {
    explicit Key(const QString &text) : ref(cftext::toPlatform(text)) {}
    ~Key() { CFRelease(ref); }
    // Copying is deleted so that each converted key is released exactly once.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    CFStringRef ref;
};

} // namespace

CFStringRef CFPreferences::GetCurrentApplication()
{
    return lookUp("kCFPreferencesCurrentApplication");
}

CFStringRef CFPreferences::GetCurrentUser()
{
    return lookUp("kCFPreferencesCurrentUser");
}

CFStringRef CFPreferences::GetAnyHost()
{
    return lookUp("kCFPreferencesAnyHost");
}

CFStringRef CFPreferences::CurrentApplication()
{
    // A NULL answer is cached as well, so a missing constant stays missing for the whole process.
    static const CFStringRef value = GetCurrentApplication();
    return value;
}

CFStringRef CFPreferences::CurrentUser()
{
    static const CFStringRef value = GetCurrentUser();
    return value;
}

CFStringRef CFPreferences::AnyHost()
{
    static const CFStringRef value = GetAnyHost();
    return value;
}

bool CFPreferences::Sync()
{
    if (!CurrentApplication() || !CFPreferencesAppSynchronize(CurrentApplication()))
        return false;
    mDirty = false;
    return true;
}

CFPropertyListPtr CFPreferences::Value(const QString &key)
{
    if (!CurrentApplication())
        return nullptr;
    const Key name(key);
    const CFPropertyListRef value = CFPreferencesCopyAppValue(name.ref, CurrentApplication());
    if (!value)
        return nullptr;
    // The copied value is owned by this call, so the wrapper adopts it; the cast gives nil for a
    // wrapper class that is not a property list.
    return std::dynamic_pointer_cast<CFPropertyList>(CFType::NewObject(value, true, 0));
}

void CFPreferences::Value(const QString &key, const CFPropertyListPtr &value)
{
    const CFPropertyListRef ref = value ? value->Reference() : nullptr;
    if (!CurrentApplication())
        return;
    const Key name(key);
    // A NULL reference here removes the key from the store.
    CFPreferencesSetAppValue(name.ref, ref, CurrentApplication());
    mDirty = true;
}

QStringList CFPreferences::Keys()
{
    QStringList keys;
    if (!CurrentApplication() || !CurrentUser() || !AnyHost())
        return keys;
    const auto list = std::make_shared<CFArray>(
        CFPreferencesCopyKeyList(CurrentApplication(), CurrentUser(), AnyHost()), true);
    for (int64_t i = 0; i < list->Count(); ++i) {
        const CFStringRef string = CFArrayExtension::CFStringRefValue(list, i);
        keys.append(cftext::toText(string));
        // Each string from the extension is released here after conversion, once per key.
        if (string)
            CFRelease(string);
    }
    return keys;
}
