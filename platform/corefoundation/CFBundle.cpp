/*
 * Implements CFBundle as a runtime object holding a folder path, an info dictionary and an exports
 * mask that drives symbol lookup. Three system bundles with no folder and a one-key info
 * dictionary are built once and made immortal; the main bundle is likewise built once, from the
 * folder above the executable. Other bundles are made anew on each call from the path of a file
 * URL. Subfolder URLs are formed by appending fixed names to that path, so system bundles, having
 * an empty path, give none. Loading reports success for any bundle.
 */
#include "corefoundation/CFBundle.h"

#include "corefoundation/CFBundleInfo.h"
#include "corefoundation/CFBundleSymbols.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/CFString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

struct Bundle : cfrt::Object {
    Bundle(QByteArray path, CFDictionaryRef info, unsigned exports)
        : Object(CFBundleGetTypeID()), path(std::move(path)), info(info), exports(exports)
    {
    }
    ~Bundle() override
    {
        if (info)
            CFRelease(info);
    }
    QString description() const override
    {
        return QStringLiteral("CFBundle <%1> (%2)")
            .arg(QFile::decodeName(path), cfrt::stringText(identifier()));
    }
    // Read from the info dictionary on each call. A value that is not a CFString gives null.
    CFStringRef identifier() const
    {
        const void *id = CFDictionaryGetValue(info, CFSTR("CFBundleIdentifier"));
        return cfrt::typeOf(id) == CFStringGetTypeID() ? static_cast<CFStringRef>(id) : nullptr;
    }

    const QByteArray path;      // the bundle folder; empty for system bundles
    const CFDictionaryRef info; // owned, never NULL
    const unsigned exports;     // symbol homes, see CFBundleSymbols.h
};

// A dictionary with the single key CFBundleIdentifier, as system bundles need for lookup by
// identifier.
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
    // A function-local static, so the three bundles are built once, on first use, with
    // initialization the language makes thread-safe.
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

// The path bytes of a file URL; empty for anything else.
QByteArray pathOf(CFURLRef url)
{
    if (!url)
        return QByteArray();
    // Tries buffers of 4096, 16384, 65536, 262144 and 1048576 bytes, then gives up. The result
    // stops at the first NUL.
    QByteArray buffer(4096, '\0');
    while (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(buffer.data()),
                                             buffer.size())) {
        // Too small, or no file URL at all: give up past a generous size.
        if (buffer.size() >= 1 << 20)
            return QByteArray();
        buffer.resize(buffer.size() * 4);
    }
    return QByteArray(buffer.constData());
}

bool isFolder(const QByteArray &path)
{
    const QFileInfo info(QFile::decodeName(path));
    return !path.isEmpty() && info.isDir();
}

CFBundleRef createBundle(const QByteArray &path)
{
    // Reads the folder's info. The exports mask of 0 gives no symbol homes.
    return refOf(cfrt::create<Bundle>(path, cfrt::readBundleInfo(path), 0));
}

CFURLRef folderURL(const QByteArray &path, bool isDirectory)
{
    if (path.isEmpty())
        return nullptr;
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), isDirectory);
}

// A path inside a bundle folder; empty for a system bundle.
QByteArray inside(CFBundleRef bundle, const char *relative)
{
    const Bundle *b = bundleOf(bundle);
    if (!b || b->path.isEmpty())
        return QByteArray();
    // An empty relative path gives the folder itself.
    return relative[0] ? b->path + '/' + relative : b->path;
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
        // An empty application folder gives an empty path, the same as a system bundle's.
        const QString appDir = QCoreApplication::applicationDirPath();
        const QByteArray path =
            appDir.isEmpty() ? QByteArray() : QFile::encodeName(QDir::cleanPath(appDir + "/.."));
        return cfrt::makeImmortal(cfrt::create<Bundle>(path, cfrt::readBundleInfo(path), 0));
    }();
    return refOf(main);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    // Only the system bundles and the main bundle are searched, in that order. Bundles made by
    // CFBundleCreate are never found here.
    if (cfrt::typeOf(bundleID) != CFStringGetTypeID())
        return nullptr;
    const SystemBundles &system = systemBundles();
    for (Bundle *bundle : {system.coreFoundation, system.carbon, system.cocoa}) {
        if (bundle->identifier() && CFEqual(bundle->identifier(), bundleID))
            return refOf(bundle);
    }
    CFBundleRef main = CFBundleGetMainBundle();
    const CFStringRef mainID = bundleOf(main)->identifier();
    if (mainID && CFEqual(mainID, bundleID))
        return main;
    return nullptr;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    const QByteArray path = pathOf(bundleURL);
    // A new bundle on each call, even for the same folder; the result is null unless the URL names
    // an existing folder.
    return isFolder(path) ? createBundle(path) : nullptr;
}

CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef, CFURLRef directoryURL,
                                              CFStringRef bundleType)
{
    const QByteArray path = pathOf(directoryURL);
    if (!isFolder(path))
        return nullptr;
    const QString wanted = cfrt::stringText(bundleType);
    QDir folder(QFile::decodeName(path));
    std::vector<QByteArray> names;
    // Hidden folders are included. Any folder with a suffix qualifies when bundleType is null;
    // otherwise the suffix must match it. With type "plugin", "A.plugin" is taken and "B.app" and
    // "notes" are skipped.
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString suffix = QFileInfo(name).suffix();
        if (suffix.isEmpty() || (bundleType && suffix != wanted))
            continue;
        names.push_back(QFile::encodeName(name));
    }
    // Sorting by bytes keeps the order independent of how the directory lists its entries.
    std::sort(names.begin(), names.end());
    CFMutableArrayRef bundles = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const QByteArray &name : names) {
        CFBundleRef bundle = createBundle(path + '/' + name);
        CFArrayAppendValue(bundles, bundle);
        // The array holds its own reference, so the one from createBundle is released.
        CFRelease(bundle);
    }
    // An immutable copy is returned; the mutable working array is then released.
    CFArrayRef result = CFArrayCreateCopy(nullptr, bundles);
    CFRelease(bundles);
    return result;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    return folderURL(inside(bundle, ""), true);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle)
{
    // The main bundle answers with the real executable path. Other bundles name their executable
    // in the info dictionary, and the file is looked for under MacOS.
    if (bundle && bundle == CFBundleGetMainBundle()) {
        const QString exe = QCoreApplication::applicationFilePath();
        return exe.isEmpty() ? nullptr : folderURL(QFile::encodeName(exe), false);
    }
    const QString name = cfrt::stringText(static_cast<CFStringRef>(
        CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"))));
    // A name containing '/' is refused, so the result stays directly inside MacOS.
    if (name.isEmpty() || name.contains(u'/'))
        return nullptr;
    const QByteArray macos = inside(bundle, "MacOS");
    return macos.isEmpty() ? nullptr : folderURL(macos + '/' + QFile::encodeName(name), false);
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    // Tests and demos point the application's resources elsewhere.
    if (bundle && bundle == CFBundleGetMainBundle()) {
        // Only the main bundle honours TARVELO_RESOURCES_DIR. When it is set, the bundle's own
        // Resources folder is not used.
        const QByteArray override = qgetenv("TARVELO_RESOURCES_DIR");
        if (!override.isEmpty())
            return folderURL(override, true);
    }
    return folderURL(inside(bundle, "Resources"), true);
}

CFURLRef CFBundleCopyPrivateFrameworksURL(CFBundleRef bundle)
{
    return folderURL(inside(bundle, "Frameworks"), true);
}

CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle)
{
    // The same URL as CFBundleCopyBundleURL: the bundle folder itself.
    return folderURL(inside(bundle, ""), true);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    const Bundle *b = bundleOf(bundle);
    return b ? b->identifier() : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    const Bundle *b = bundleOf(bundle);
    // The bundle keeps ownership; the dictionary is returned without a retain.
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
    if (!b || cfrt::typeOf(symbolName) != CFStringGetTypeID())
        return nullptr;
    // The symbol is looked up by name among the bundle's export homes; a name that is not a
    // CFString gives null.
    return const_cast<void *>(cfrt::findDataSymbol(b->exports, cfrt::stringText(symbolName)));
}

void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    const Bundle *b = bundleOf(bundle);
    if (!b || cfrt::typeOf(functionName) != CFStringGetTypeID())
        return nullptr;
    return cfrt::findFunctionSymbol(b->exports, cfrt::stringText(functionName));
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    // True for any bundle ref, since nothing is ever loaded.
    return bundleOf(bundle) != nullptr;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    return CFBundleIsExecutableLoaded(bundle);
}

Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef *error)
{
    // The error is always cleared, even when loading reports failure.
    if (error)
        *error = nullptr;
    return CFBundleLoadExecutable(bundle);
}
