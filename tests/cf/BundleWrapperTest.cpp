// Bundle wrappers and named-constant lookups.
#include "cf/CFArray.h"
#include "cf/CFBundle.h"
#include "cf/CFDictionary.h"
#include "cf/CFURL.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString take(CFStringRef s)
{
    const CFIndex n = CFStringGetLength(s);
    // Qt::Uninitialized reserves n UTF-16 units without filling them; CFStringGetCharacters then
    // overwrites all n of them. UniChar and QChar are both 16-bit, so the cast is sound.
    QString text(n, Qt::Uninitialized);
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar *>(text.data()));
    // The reference is released after copying, so take consumes its argument and must be given a
    // string the caller owns, such as one returned by CFConstant or StringPointerRetained.
    CFRelease(s);
    return text;
}

TEST(CFBundleWrapper, NamedConstantLookups)
{
    // Each case is paired by index with names[i] below, so the two arrays must stay in the same
    // order and length.
    const struct {
        const char *name;
        QString (*lookup)(const QString &);
        // The lambdas wrap CFConstant, which hands back a CFStringRef, in take so that every case
        // has the same QString-returning signature.
        QString expected;
    } cases[] = {
        {"known Cocoa", Helpers::CocoaStringConstant, QStringLiteral("com.apple.ostype")},
        {"unknown Cocoa", Helpers::CocoaStringConstant, QString()},
        {"known CoreFoundation",
         [](const QString &n) { return take(CoreFoundation::CFConstant(n)); },
         QStringLiteral("kCFStreamPropertyDataWritten")},
        {"unknown CoreFoundation",
         [](const QString &n) { return take(CoreFoundation::CFConstant(n)); }, QString()},
    };
    // An unknown name such as kNoSuchName is expected to compare equal to an empty QString for
    // both lookups.
    const QString names[] = {QStringLiteral("kUTTagClassOSType"), QStringLiteral("kNoSuchName"),
                             QStringLiteral("kCFStreamPropertyDataWritten"),
                             QStringLiteral("kNoSuchName")};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // SCOPED_TRACE labels any failure in this iteration with the case name, because the loop
        // index alone would not say which lookup failed.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].lookup(names[i]), cases[i].expected);
    }
}

TEST(CFBundleWrapper, ConstantsComeRetainedForTheCaller)
{
    // Each CFConstant call returns its own retained reference, so the two results are compared by
    // content with CFEqual and each is released once.
    CFStringRef a = CoreFoundation::CFConstant(QStringLiteral("kCFStreamPropertyAppendToFile"));
    CFStringRef b = CoreFoundation::CFConstant(QStringLiteral("kCFStreamPropertyAppendToFile"));
    EXPECT_TRUE(CFEqual(a, b));
    CFRelease(a);
    CFRelease(b);
    const CFBundlePtr carbon = Carbon::Bundle();
    // DataPointerNotRetained returns the address of the named symbol in the bundle, so a known
    // name equals the address of the linked kCFBooleanTrue variable, and an unknown one gives
    // nullptr.
    EXPECT_EQ(carbon->DataPointerNotRetained(QStringLiteral("kCFBooleanTrue")), &kCFBooleanTrue);
    EXPECT_EQ(carbon->DataPointerNotRetained(QStringLiteral("kNoSuchName")), nullptr);
}

TEST(CFBundleWrapper, UnknownBundleHoldsNull)
{
    // An identifier that no bundle has still yields a non-null wrapper holding a null reference
    // (IsNil). Each accessor below then reports nothing or false instead of throwing.
    const CFBundlePtr none = CFBundle::NewCFBundleFromID(QStringLiteral("com.example.none"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(IsNil(none));
    EXPECT_EQ(none->DataPointerNotRetained(QStringLiteral("kCFBooleanTrue")), nullptr);
    EXPECT_EQ(none->FunctionPointerForName(QStringLiteral("CFBundleLoadExecutable")), nullptr);
    EXPECT_EQ(take(none->StringPointerRetained(QStringLiteral("kUTTagClassOSType"))), QString());
    EXPECT_EQ(none->InfoDictionary(), nullptr);
    EXPECT_EQ(none->InfoDictionaryValue(QStringLiteral("CFBundleIdentifier")), nullptr);
    EXPECT_FALSE(none->Load());
    EXPECT_EQ(none->Identifier(), QString());
}

TEST(CFBundleWrapper, WrappersOfSystemAndMainBundles)
{
    const CFBundlePtr a = Carbon::Bundle();
    const CFBundlePtr b = Carbon::Bundle();
    // Two calls give distinct wrapper objects, so the pointers differ, but Operator_Compare on the
    // wrapped bundles reports them equal (0).
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Operator_Compare(b), 0);
    EXPECT_EQ(a->Identifier(), QStringLiteral("com.apple.Carbon"));
    EXPECT_EQ(CoreFoundation::Bundle()->Identifier(), QStringLiteral("com.apple.CoreFoundation"));
    EXPECT_TRUE(a->Load());
    EXPECT_EQ(a->InfoDictionaryValue(QStringLiteral("CFBundleIdentifier"))->VariantValue(),
              QVariant(QStringLiteral("com.apple.Carbon")));
    // The info dictionary of this system bundle is expected to hold exactly one entry, the
    // identifier read just above.
    EXPECT_EQ(a->InfoDictionary()->Count(), 1);
    // Asking for a resource with empty name, type and folder throws RuntimeException rather than
    // returning null.
    EXPECT_THROW(a->Resource(QString(), QString(), QString()), RuntimeException);

    // Application() returns the same shared pointer on every call, while a default-constructed
    // CFBundle is a separate object that wraps the same main-bundle reference.
    EXPECT_EQ(CFBundle::Application(), CFBundle::Application());
    const CFBundle fresh;
    EXPECT_NE(&fresh, CFBundle::Application().get());
    EXPECT_EQ(fresh.Reference(), CFBundle::Application()->Reference());
}

// A bundle folder; without an identifier when identifier is null.
void makeBundle(const QString &folder, const char *identifier)
{
    // mkpath also creates the bundle folder itself, because it is the parent of Resources.
    QDir().mkpath(folder + QStringLiteral("/Resources"));
    QFile info(folder + QStringLiteral("/Resources/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // CFBundleExecutable is always written, and CFBundleIdentifier only when identifier is
    // non-null. A null identifier therefore gives the anonymous bundle used below.
    QByteArray entries = "<key>CFBundleExecutable</key><string>Tool</string>";
    if (identifier)
        entries += QByteArray("<key>CFBundleIdentifier</key><string>") + identifier + "</string>";
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n");
}

TEST(CFBundleWrapper, BundlesFromFolderURLs)
{
    QTemporaryDir root;
    // One bundle has an identifier and one has none, so the folder scan below should find 2
    // bundles.
    makeBundle(root.path() + QStringLiteral("/Named.app"), "com.example.named");
    makeBundle(root.path() + QStringLiteral("/Anonymous.bundle"), nullptr);

    // true marks the path as a directory, which bundle folders need.
    const CFURLPtr folder =
        CFURL::CreateFromPOSIXPath(root.path() + QStringLiteral("/Named.app"), true);
    const CFBundlePtr named = CFBundle::NewCFBundleFromURL(folder);
    ASSERT_FALSE(IsNil(named));
    EXPECT_EQ(named->Identifier(), QStringLiteral("com.example.named"));
    EXPECT_EQ(named->URL()->Path(false), root.path() + QStringLiteral("/Named.app"));
    // No MacOS/Tool or Frameworks folder is ever created. These paths are derived from the folder
    // and the CFBundleExecutable value alone: bundle/MacOS/Tool, bundle/Frameworks, and the bundle
    // folder itself for support files.
    EXPECT_EQ(named->ExecutableFile()->Path(false),
              root.path() + QStringLiteral("/Named.app/MacOS/Tool"));
    EXPECT_EQ(named->ResourcesDirectory()->Path(false),
              root.path() + QStringLiteral("/Named.app/Resources"));
    EXPECT_EQ(named->FrameworksDirectory()->Path(false),
              root.path() + QStringLiteral("/Named.app/Frameworks"));
    EXPECT_EQ(named->SupportFilesDirectory()->Path(false),
              root.path() + QStringLiteral("/Named.app"));
    EXPECT_EQ(named->InfoDictionaryValue(QStringLiteral("CFBundleExecutable"))->VariantValue(),
              QVariant(QStringLiteral("Tool")));

    const CFBundlePtr anonymous = CFBundle::NewCFBundleFromURL(
        CFURL::CreateFromPOSIXPath(root.path() + QStringLiteral("/Anonymous.bundle"), true));
    EXPECT_EQ(anonymous->Identifier(), QString());

    // Scanning the root folder yields one element per bundle folder, and each element comes back
    // wrapped as a CFBundle.
    const CFArrayPtr all =
        CFBundle::NewCFBundlesFromFolder(CFURL::CreateFromPOSIXPath(root.path(), true));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Count(), 2);
    EXPECT_TRUE(dynamic_cast<CFBundle *>(CFArrayExtension::CFValue(all, 0).get()));

    // A null URL gives a null pointer, whereas a URL to a folder that does not exist (below) gives
    // a non-null wrapper around a null bundle.
    EXPECT_EQ(CFBundle::NewCFBundleFromURL(nullptr), nullptr);
    EXPECT_EQ(CFBundle::NewCFBundlesFromFolder(nullptr), nullptr);
    const CFBundlePtr missing = CFBundle::NewCFBundleFromURL(
        CFURL::CreateFromPOSIXPath(root.path() + QStringLiteral("/none"), true));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(IsNil(missing));
    EXPECT_EQ(missing->URL(), nullptr);
    EXPECT_EQ(missing->ExecutableFile(), nullptr);
    EXPECT_EQ(Carbon::Bundle()->URL(), nullptr); // system bundles have no folder
}

} // namespace
