// System bundles and their named symbols.
#include "corefoundation/CoreFoundation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Looks a bundle up by identifier under the Get rule, so the tests never release what it returns;
// an unknown identifier gives null.
CFBundleRef bundleNamed(const char *id)
{
    return CFBundleGetBundleWithIdentifier(CFStringMakeConstantString(id));
}

// Each of the three system identifiers must give a bundle of the bundle type that reports the same
// identifier back. A second lookup must return the very same pointer, so each identifier maps to
// one shared object rather than a fresh one per call.
TEST(CFBundle, SystemBundlesByIdentifier)
{
    for (const char *id : {"com.apple.CoreFoundation", "com.apple.Carbon", "com.apple.Cocoa"}) {
        CFBundleRef b = bundleNamed(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(CFGetTypeID(b), CFBundleGetTypeID());
        EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(b), CFStringMakeConstantString(id)));
        // Pointer identity, not CFEqual: a second lookup must hand back the object from the first.
        EXPECT_EQ(b, bundleNamed(id));
    }
    EXPECT_EQ(bundleNamed("com.example.none"), nullptr);
}

// A data lookup must return the address of the library's own constant, not some other storage
// holding an equal value. A name the bundle does not offer gives null. kUTTagClassOSType is
// refused under CoreFoundation here but found under Cocoa in the next test, so the answer depends
// on the bundle asked.
TEST(CFBundle, DataSymbolsAreTheLibraryConstants)
{
    const struct {
        const char *bundle;
        const char *name;
        const void *address;
    } cases[] = {
        {"com.apple.Carbon", "kCFBooleanTrue", &kCFBooleanTrue},
        {"com.apple.Carbon", "kCFBooleanFalse", &kCFBooleanFalse},
        {"com.apple.Carbon", "kCFNull", &kCFNull},
        {"com.apple.Carbon", "kCFNumberNaN", &kCFNumberNaN},
        {"com.apple.Carbon", "kCFAbsoluteTimeIntervalSince1904", &kCFAbsoluteTimeIntervalSince1904},
        {"com.apple.CoreFoundation", "kCFTypeArrayCallBacks", &kCFTypeArrayCallBacks},
        {"com.apple.Carbon", "kCFTypeDictionaryKeyCallBacks", &kCFTypeDictionaryKeyCallBacks},
        {"com.apple.Carbon", "kCFTypeDictionaryValueCallBacks", &kCFTypeDictionaryValueCallBacks},
        {"com.apple.CoreFoundation", "kUTTagClassOSType", nullptr}, // not a CoreFoundation symbol
        {"com.apple.Carbon", "kNoSuchSymbol", nullptr},
    };
    // EXPECT rather than ASSERT, so every row is checked and each failure names its bundle and
    // symbol.
    for (const auto &c : cases) {
        EXPECT_EQ(CFBundleGetDataPointerForName(bundleNamed(c.bundle),
                                                CFStringMakeConstantString(c.name)),
                  c.address)
            << c.bundle << " " << c.name;
    }
    // Reading through the returned pointer as a double checks that it points at storage of the
    // right type and value, not just a non-null address.
    EXPECT_EQ(*static_cast<const double *>(CFBundleGetDataPointerForName(
                  bundleNamed("com.apple.Carbon"), CFSTR("kCFAbsoluteTimeIntervalSince1904"))),
              3061152000.0);
}

// The pointer is to a CFStringRef variable, so it is dereferenced once to reach the string. The
// preference keys hold their own names as values, while the type tag holds a different string.
TEST(CFBundle, NamedStringConstants)
{
    const struct {
        const char *bundle;
        const char *name;
        const char *value;
    } cases[] = {
        {"com.apple.Cocoa", "kUTTagClassOSType", "com.apple.ostype"},
        {"com.apple.Carbon", "kCFPreferencesAnyHost", "kCFPreferencesAnyHost"},
        {"com.apple.Carbon", "kCFPreferencesCurrentUser", "kCFPreferencesCurrentUser"},
        {"com.apple.Carbon", "kCFPreferencesCurrentApplication",
         "kCFPreferencesCurrentApplication"},
        {"com.apple.CoreFoundation", "kCFStreamPropertyAppendToFile",
         "kCFStreamPropertyAppendToFile"},
    };
    for (const auto &c : cases) {
        const void *address = CFBundleGetDataPointerForName(bundleNamed(c.bundle),
                                                            CFStringMakeConstantString(c.name));
        // ASSERT stops here, because the dereference below would crash on null.
        ASSERT_NE(address, nullptr) << c.name;
        EXPECT_TRUE(CFEqual(*static_cast<const CFStringRef *>(address),
                            CFStringMakeConstantString(c.value)))
            << c.name;
    }
}

// A function lookup must give the function's own address, and an unknown name gives null. Loading
// a system bundle's executable must succeed without reporting an error, and the main bundle must
// exist with an info dictionary.
TEST(CFBundle, FunctionSymbolsAndLoading)
{
    CFBundleRef carbon = bundleNamed("com.apple.Carbon");
    EXPECT_EQ(
        CFBundleGetFunctionPointerForName(carbon, CFSTR("CFBundleLoadExecutableAndReturnError")),
        reinterpret_cast<void *>(&CFBundleLoadExecutableAndReturnError));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(carbon, CFSTR("NoSuchFunction")), nullptr);
    // Starts as null so the check below catches any error the call writes even though it succeeds.
    CFErrorRef error = nullptr;
    EXPECT_TRUE(CFBundleLoadExecutableAndReturnError(carbon, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_NE(CFBundleGetMainBundle(), nullptr);
    EXPECT_NE(CFBundleGetInfoDictionary(CFBundleGetMainBundle()), nullptr);
}

} // namespace

namespace {

// A bundle folder made from a readable description.
QByteArray makeBundle(const QString &root, const QString &name, const char *identifier)
{
    // The folder is root/name; the single mkpath call creates it and its Resources subfolder
    // together.
    const QString folder = root + QLatin1Char('/') + name;
    QDir().mkpath(folder + QStringLiteral("/Resources"));
    QFile info(folder + QStringLiteral("/Resources/Info.plist"));
    // EXPECT, not ASSERT: gtest's fatal assertions only compile in functions returning void, and
    // this one returns the path.
    EXPECT_TRUE(info.open(QIODevice::WriteOnly));
    // Only Info.plist is written; no MacOS/Tool file exists, so the executable URL checked later
    // is derived from CFBundleExecutable alone.
    info.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>") +
               identifier +
               "</string><key>CFBundleExecutable</key><string>Tool</string></dict></plist>\n");
    // Encoded the same way as the bytes pathOf returns, so the two compare directly as
    // QByteArrays.
    return QFile::encodeName(folder);
}

// Create rule: the caller owns the URL and must release it.
CFURLRef fileURL(const QByteArray &path, bool isDirectory)
{
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), isDirectory);
}

// Takes ownership of url and releases it, so callers pass the result of a Copy call straight in.
// On failure it returns an empty QByteArray; on success the buffer is read up to its terminating
// NUL.
QByteArray pathOf(CFURLRef url)
{
    char buffer[4096];
    const bool ok = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(buffer),
                                                     sizeof buffer);
    CFRelease(url);
    return ok ? QByteArray(buffer) : QByteArray();
}

// A bundle made from a folder reports its identifier, its own folder, and the executable,
// resources, private frameworks and support-files locations derived from it. A missing folder
// gives null, and a directory scan finds only the subfolders that carry an Info.plist.
TEST(CFBundle, BundleFoldersAndTheirParts)
{
    QTemporaryDir root;
    const QByteArray path = makeBundle(root.path(), QStringLiteral("One.app"), "com.example.one");
    makeBundle(root.path(), QStringLiteral("Two.plugin"), "com.example.two");
    // A folder with no Info.plist, which the scan below must skip: two bundles are expected, not
    // three.
    QDir().mkpath(root.path() + QStringLiteral("/plain"));

    CFURLRef url = fileURL(path, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    // The test's reference to the URL is dropped at once; the bundle paths checked below must not
    // depend on it.
    CFRelease(url);
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), CFSTR("com.example.one")));
    EXPECT_EQ(pathOf(CFBundleCopyBundleURL(bundle)), path);
    EXPECT_EQ(pathOf(CFBundleCopyExecutableURL(bundle)), path + "/MacOS/Tool");
    EXPECT_EQ(pathOf(CFBundleCopyResourcesDirectoryURL(bundle)), path + "/Resources");
    EXPECT_EQ(pathOf(CFBundleCopyPrivateFrameworksURL(bundle)), path + "/Frameworks");
    // For this layout the support-files directory is the bundle folder itself.
    EXPECT_EQ(pathOf(CFBundleCopySupportFilesDirectoryURL(bundle)), path);
    // A count of 1 shows that none of the Copy and Get calls above left an extra reference on the
    // bundle.
    EXPECT_EQ(CFGetRetainCount(bundle), 1);
    CFRelease(bundle);

    CFURLRef missing = fileURL(path + "/none", true);
    // A missing folder yields null both as a bundle and as a directory to scan, not an empty
    // array.
    EXPECT_EQ(CFBundleCreate(nullptr, missing), nullptr);
    EXPECT_EQ(CFBundleCreateBundlesFromDirectory(nullptr, missing, nullptr), nullptr);
    CFRelease(missing);

    CFURLRef folder = fileURL(QFile::encodeName(root.path()), true);
    CFArrayRef all = CFBundleCreateBundlesFromDirectory(nullptr, folder, nullptr);
    // The test relies on One.app coming before Two.plugin, so index 1 is the second bundle.
    ASSERT_EQ(CFArrayGetCount(all), 2);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(static_cast<CFBundleRef>(
                            const_cast<void *>(CFArrayGetValueAtIndex(all, 1)))),
                        CFSTR("com.example.two")));
    // The type filter is an extension given without a dot; it keeps only Two.plugin.
    CFArrayRef plugins = CFBundleCreateBundlesFromDirectory(nullptr, folder, CFSTR("plugin"));
    EXPECT_EQ(CFArrayGetCount(plugins), 1);
    CFRelease(all);
    CFRelease(plugins);
    CFRelease(folder);

    // System bundles have no folder.
    EXPECT_EQ(CFBundleCopyBundleURL(bundleNamed("com.apple.Carbon")), nullptr);
}

} // namespace

namespace {

// The main bundle's resources folder is taken from TARVELO_RESOURCES_DIR, and its executable is
// the running test binary.
TEST(CFBundle, MainBundleResourcesFollowTheEnvironment)
{
    const QByteArray resources = qgetenv("TARVELO_RESOURCES_DIR");
    // Without the variable the comparison below would pass against an empty path, so the test
    // stops here instead.
    ASSERT_FALSE(resources.isEmpty()); // set by the test harness
    EXPECT_EQ(pathOf(CFBundleCopyResourcesDirectoryURL(CFBundleGetMainBundle())), resources);
    EXPECT_EQ(pathOf(CFBundleCopyExecutableURL(CFBundleGetMainBundle())),
              QFile::encodeName(QCoreApplication::applicationFilePath()));
}

} // namespace
