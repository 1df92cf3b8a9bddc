#include "corefoundation/CFBundle.h"

#include "corefoundation/CFBundleInfo.h"
#include "corefoundation/CFBundleSymbols.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/CFString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

struct Bundle : cfrt::Object {
    Bundle(QByteArray path, CFDictionaryRef info, unsigned exports)
        : Object(CFBundleGetTypeID()), path(std::move(path)), info(info), exports(exports)
    {
    }
    ~Bundle() override { CFRelease(info); }
    QString description() const override
    {
        return QStringLiteral("CFBundle <%1> (%2)")
            .arg(QFile::decodeName(path), cfrt::stringText(identifier()));
    }
    CFStringRef identifier() const
    {
        const void *id = CFDictionaryGetValue(info, CFSTR("CFBundleIdentifier"));
        return CFGetTypeID(id) == CFStringGetTypeID() ? static_cast<CFStringRef>(id) : nullptr;
    }

    const QByteArray path;      // the bundle folder; empty for system bundles
    const CFDictionaryRef info; // owned, never NULL
    const unsigned exports;     // symbol homes, see CFBundleSymbols.h
};

CFDictionaryRef identifierInfo(const char *identifier)
{
    const void *keys[] = {CFSTR("CFBundleIdentifier")};
    const void *values[] = {CFStringMakeConstantString(identifier)};
    return CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

Bundle *systemBundle(const char *identifier, unsigned exports)
{
    return cfrt::makeImmortal(
        cfrt::create<Bundle>(QByteArray(), identifierInfo(identifier), exports));
}

struct SystemBundles {
    Bundle *coreFoundation = systemBundle("com.apple.CoreFoundation", cfrt::kCoreFoundationExports);
    Bundle *carbon = systemBundle("com.apple.Carbon", cfrt::kUmbrellaExports);
    Bundle *cocoa = systemBundle("com.apple.Cocoa", cfrt::kUmbrellaExports);
};

const SystemBundles &systemBundles()
{
    static const SystemBundles bundles;
    return bundles;
}

Bundle *bundleOf(CFBundleRef ref)
{
    return cfrt::cast<Bundle>(ref, CFBundleGetTypeID());
}

CFBundleRef refOf(Bundle *bundle)
{
    return cfrt::toRef<CFBundleRef>(bundle);
}

} // namespace

CFTypeID CFBundleGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFBundle");
    return id;
}

CFBundleRef CFBundleGetMainBundle()
{
    // The bundle folder is the executable's folder's parent.
    static Bundle *const main = [] {
        const QString appDir = QCoreApplication::applicationDirPath();
        const QByteArray path =
            appDir.isEmpty() ? QByteArray() : QFile::encodeName(QDir::cleanPath(appDir + "/.."));
        return cfrt::makeImmortal(cfrt::create<Bundle>(path, cfrt::readBundleInfo(path), 0));
    }();
    return refOf(main);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (CFGetTypeID(bundleID) != CFStringGetTypeID())
        return nullptr;
    const SystemBundles &system = systemBundles();
    for (Bundle *bundle : {system.coreFoundation, system.carbon, system.cocoa}) {
        if (CFEqual(bundle->identifier(), bundleID))
            return refOf(bundle);
    }
    CFBundleRef main = CFBundleGetMainBundle();
    if (CFEqual(bundleOf(main)->identifier(), bundleID))
        return main;
    return nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    const Bundle *b = bundleOf(bundle);
    return b ? b->identifier() : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    const Bundle *b = bundleOf(bundle);
    return b ? b->info : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    const Bundle *b = bundleOf(bundle);
    return b ? CFDictionaryGetValue(b->info, key) : nullptr;
}

void *CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName)
{
    const Bundle *b = bundleOf(bundle);
    if (!b || CFGetTypeID(symbolName) != CFStringGetTypeID())
        return nullptr;
    return const_cast<void *>(cfrt::findDataSymbol(b->exports, cfrt::stringText(symbolName)));
}

void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    const Bundle *b = bundleOf(bundle);
    if (!b || CFGetTypeID(functionName) != CFStringGetTypeID())
        return nullptr;
    return cfrt::findFunctionSymbol(b->exports, cfrt::stringText(functionName));
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    return bundleOf(bundle) != nullptr;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    return CFBundleIsExecutableLoaded(bundle);
}

Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    return CFBundleLoadExecutable(bundle);
}
