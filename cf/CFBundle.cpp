/*
 * Wraps bundles and uses them to reach named system symbols. A bundle is found by identifier or by
 * folder URL, and its data, function and string symbols are then looked up by name through a
 * short-lived platform string. Most instance methods first check IsNil(this) and answer nil, NULL
 * or empty for a bundle that holds NULL, so lookups in a missing bundle fail quietly. Get-rule
 * results are wrapped as unowned; Create-rule and Copy-rule results are wrapped as owned.
 */
#include "cf/CFBundle.h"

#include "cf/CFArray.h"
#include "cf/CFDictionary.h"
#include "cf/CFText.h"
#include "cf/CFURL.h"

namespace {

// A platform string of a symbol name, released when it goes.
struct PlatformName {
    // Holds the converted name for one lookup and releases it when the method returns, including
    // when it throws.
    explicit PlatformName(const QString &text) : ref(cftext::toPlatform(text)) {}
    ~PlatformName() { CFRelease(ref); }
    PlatformName(const PlatformName &) = delete;
    PlatformName &operator=(const PlatformName &) = delete;
    CFStringRef ref;
};

CFBundleRef bundleRef(const CFBundle &bundle)
{
    return static_cast<CFBundleRef>(const_cast<void *>(bundle.Reference()));
}

} // namespace

CFBundle::CFBundle()
{
    // The main bundle is not owned: the wrapper retains it for itself.
    AdoptNoVerify(CFBundleGetMainBundle(), false);
}

CFBundle::CFBundle(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFBundlePtr CFBundle::Application()
{
    static const CFBundlePtr app = std::make_shared<CFBundle>();
    return app;
}

uint32_t CFBundle::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFBundleGetTypeID());
    return id;
}

CFBundlePtr CFBundle::NewCFBundleFromID(const QString &identifier)
{
    const PlatformName id(identifier);
    // The result follows the Get rule, so the wrapper does not take ownership.
    return std::make_shared<CFBundle>(CFBundleGetBundleWithIdentifier(id.ref), false);
}

void CFBundle::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFBundle>(ref, true); });
}

void *CFBundle::DataPointerNotRetained(const QString &symbolName) const
{
    if (IsNil(this))
        return nullptr;
    const PlatformName name(symbolName);
    return CFBundleGetDataPointerForName(bundleRef(*this), name.ref);
}

void *CFBundle::FunctionPointerForName(const QString &functionName) const
{
    if (IsNil(this))
        return nullptr;
    const PlatformName name(functionName);
    return CFBundleGetFunctionPointerForName(bundleRef(*this), name.ref);
}

CFStringRef CFBundle::StringPointerRetained(const QString &symbolName) const
{
    const void *address = DataPointerNotRetained(symbolName);
    // Both paths retain, so the caller releases the result in either case, as CocoaStringConstant
    // does.
    if (!address)
        return static_cast<CFStringRef>(CFRetain(CFSTR("")));
    // The symbol's address holds a string reference. That reference is read and retained, not the
    // address itself.
    return static_cast<CFStringRef>(CFRetain(*static_cast<const CFStringRef *>(address)));
}

std::shared_ptr<CFDictionary> CFBundle::InfoDictionary() const
{
    if (IsNil(this))
        return nullptr;
    // The info dictionary belongs to the bundle, hence owned false.
    return std::make_shared<CFDictionary>(CFBundleGetInfoDictionary(bundleRef(*this)), false);
}

CFTypePtr CFBundle::InfoDictionaryValue(const QString &key) const
{
    if (IsNil(this))
        return nullptr;
    const PlatformName name(key);
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundleRef(*this), name.ref);
    return value ? NewObject(value, false, 0) : nullptr;
}

bool CFBundle::Load() const
{
    if (IsNil(this))
        return false;
    // Asked for by name, as a function that some systems lack.
    using LoadWithError = Boolean (*)(CFBundleRef, CFErrorRef *);
    // The function is looked up in the Carbon bundle. When it exists, its error is released
    // unread, so only the Boolean reaches the caller.
    const CFBundlePtr carbon = Carbon::Bundle();
    if (void *function = carbon->FunctionPointerForName("CFBundleLoadExecutableAndReturnError")) {
        CFErrorRef error = nullptr;
        const bool loaded = reinterpret_cast<LoadWithError>(function)(bundleRef(*this), &error);
        if (error)
            CFRelease(error);
        return loaded;
    }
    // Without that function, the older call that reports no error is used.
    return CFBundleLoadExecutable(bundleRef(*this));
}

CFBundlePtr CFBundle::NewCFBundleFromURL(const CFURLPtr &folderURL)
{
    if (IsNil(folderURL))
        return nullptr;
    // A Create-rule result owned by the wrapper; it may be NULL when the folder is no bundle.
    return std::make_shared<CFBundle>(
        CFBundleCreate(nullptr, static_cast<CFURLRef>(folderURL->Reference())), true);
}

std::shared_ptr<CFArray> CFBundle::NewCFBundlesFromFolder(const CFURLPtr &folderURL)
{
    if (IsNil(folderURL))
        return nullptr;
    CFArrayRef bundles = CFBundleCreateBundlesFromDirectory(
        nullptr, static_cast<CFURLRef>(folderURL->Reference()), nullptr);
    return bundles ? std::make_shared<CFArray>(bundles, true) : nullptr;
}

CFURLPtr CFBundle::MakeCFURL(CFTypeRef ref, bool hasOwnership)
{
    // The Copy-rule results passed here are owned. NULL becomes nil rather than a NULL-holding
    // wrapper.
    return ref ? std::make_shared<CFURL>(ref, hasOwnership) : nullptr;
}

CFURLPtr CFBundle::ExecutableFile() const
{
    return IsNil(this) ? nullptr : MakeCFURL(CFBundleCopyExecutableURL(bundleRef(*this)), true);
}

CFURLPtr CFBundle::FrameworksDirectory() const
{
    return IsNil(this) ? nullptr
                       : MakeCFURL(CFBundleCopyPrivateFrameworksURL(bundleRef(*this)), true);
}

CFURLPtr CFBundle::ResourcesDirectory() const
{
    return IsNil(this) ? nullptr
                       : MakeCFURL(CFBundleCopyResourcesDirectoryURL(bundleRef(*this)), true);
}

CFURLPtr CFBundle::SupportFilesDirectory() const
{
    return IsNil(this) ? nullptr
                       : MakeCFURL(CFBundleCopySupportFilesDirectoryURL(bundleRef(*this)), true);
}

CFURLPtr CFBundle::Resource(const QString &, const QString &, const QString &) const
{
    throw RuntimeException();
}

CFURLPtr CFBundle::URL() const
{
    if (IsNil(this))
        return nullptr;
    const auto url = std::make_shared<CFURL>(CFBundleCopyBundleURL(bundleRef(*this)), true);
    // A NULL copy result shows up as a NULL-holding wrapper, which becomes nil here.
    return IsNil(url) ? nullptr : url;
}

QString CFBundle::Identifier() const
{
    if (IsNil(this))
        return QString();
    return cftext::toText(CFBundleGetIdentifier(bundleRef(*this)));
}

namespace CoreFoundation {

CFBundlePtr Bundle()
{
    // Each call builds a fresh wrapper and repeats the identifier lookup.
    return CFBundle::NewCFBundleFromID(QStringLiteral("com.apple.CoreFoundation"));
}

CFStringRef CFConstant(const QString &symbolName)
{
    return Bundle()->StringPointerRetained(symbolName);
}

} // namespace CoreFoundation

namespace Carbon {

CFBundlePtr Bundle()
{
    return CFBundle::NewCFBundleFromID(QStringLiteral("com.apple.Carbon"));
}

} // namespace Carbon

namespace Helpers {

QString CocoaStringConstant(const QString &symbolName)
{
    const CFBundlePtr cocoa = CFBundle::NewCFBundleFromID(QStringLiteral("com.apple.Cocoa"));
    CFStringRef value = cocoa->StringPointerRetained(symbolName);
    QString text = cftext::toText(value);
    // The string came retained from StringPointerRetained, so it is released once its text is
    // copied.
    CFRelease(value);
    return text;
}

} // namespace Helpers
