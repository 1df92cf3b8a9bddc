/*
 * Maps the preferences calls onto per-domain stores. Each call resolves the application ID to a
 * prefs::DomainStore through storeFor, converts keys and property-list values to and from plist
 * nodes through the cfrt bridge, and leaves reading, writing and synchronizing to the store. The
 * user-and-host variants act only for the current user on any host; for any other pair they read
 * nothing, write nothing and report false. Key lists come back as a fresh immutable array of new
 * strings.
 */
#include "corefoundation/CFPreferences.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/PlistBridge.h"
#include "corefoundation/PreferencesStore.h"

// Each constant's text equals its own name, and the checks below compare text, not identity, so an
// equal string made elsewhere selects the same domain or user.
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");

namespace {

const QString kDefaultApplication = QStringLiteral("com.corvane.tarvelo");

QString currentApplication()
{
    const QString identifier = cfrt::stringText(CFBundleGetIdentifier(CFBundleGetMainBundle()));
    // An empty identifier counts as none, so both a missing and an empty bundle identifier fall
    // back to the built-in default domain.
    return identifier.isEmpty() ? kDefaultApplication : identifier;
}

prefs::DomainStore *storeFor(CFStringRef applicationID)
{
    // Any ID that is not a string gets no store, and every caller then returns NULL, false or
    // nothing.
    if (cfrt::typeOf(applicationID) != CFStringGetTypeID())
        return nullptr;
    const QString id = cfrt::stringText(applicationID);
    if (id == u"kCFPreferencesCurrentApplication")
        return prefs::domain(currentApplication());
    if (id == u"kCFPreferencesAnyApplication")
        return prefs::domain(QStringLiteral(".GlobalPreferences"));
    return prefs::domain(id);
}

bool isCurrentUserAnyHost(CFStringRef userName, CFStringRef hostName)
{
    // Both must match: for example, current user with kCFPreferencesCurrentHost matches neither
    // branch and is treated as having no preferences.
    return cfrt::stringText(userName) == u"kCFPreferencesCurrentUser" &&
           cfrt::stringText(hostName) == u"kCFPreferencesAnyHost";
}

bool isKey(CFStringRef key)
{
    return cfrt::typeOf(key) == CFStringGetTypeID();
}

} // namespace

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    prefs::DomainStore *store = storeFor(applicationID);
    if (!store || !isKey(key))
        return nullptr;
    // Option 0 is kCFPropertyListImmutable, so the caller always gets an immutable copy.
    return cfrt::fromNode(store->value(cfrt::stringText(key)), 0);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    prefs::DomainStore *store = storeFor(applicationID);
    if (!store || !isKey(key))
        return;
    // A null node reaching setValue is how the key is removed.
    plist::NodePtr node;
    if (value) {
        QString error;
        node = cfrt::toNode(value, &error);
        // Returning here keeps the stored value when the new one cannot be converted; without it
        // the null node would erase the key.
        if (!node)
            return;
    }
    store->setValue(cfrt::stringText(key), std::move(node));
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    prefs::DomainStore *store = storeFor(applicationID);
    return store && store->synchronize();
}

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName)
{
    return isCurrentUserAnyHost(userName, hostName) ? CFPreferencesCopyAppValue(key, applicationID)
                                                    : nullptr;
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName)
{
    if (isCurrentUserAnyHost(userName, hostName))
        CFPreferencesSetAppValue(key, value, applicationID);
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName)
{
    return isCurrentUserAnyHost(userName, hostName) && CFPreferencesAppSynchronize(applicationID);
}

CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName,
                                    CFStringRef hostName)
{
    prefs::DomainStore *store = storeFor(applicationID);
    if (!store || !isCurrentUserAnyHost(userName, hostName))
        return nullptr;
    const QStringList keys = store->keys();
    // No keys gives NULL, not an empty array.
    if (keys.isEmpty())
        return nullptr;
    const CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const QString &key : keys) {
        const CFStringRef text = cfrt::createString(key);
        CFArrayAppendValue(array, text);
        // The array's type callbacks retain each string, so the local reference is dropped at
        // once.
        CFRelease(text);
    }
    // The caller receives an immutable copy; the mutable working array is released.
    const CFArrayRef result = CFArrayCreateCopy(nullptr, array);
    CFRelease(array);
    return result;
}
