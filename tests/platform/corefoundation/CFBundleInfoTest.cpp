// A bundle folder's Info.plist, read by the property-list parser: its
// identifier names the bundle (and so the preferences domain).
#include "CFTestText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a directory URL for the folder, releases it once the bundle is made, and returns a bundle
// the caller owns, or null.
CFBundleRef bundleAt(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), true);
    const CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    return bundle;
}

// Keys of Resources/Info.plist come through both the identifier call and the general
// info-dictionary lookup.
TEST(CFBundleInfo, IdentifierComesFromInfoPlist)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Resources");
    QFile info(dir.filePath("Resources/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.sample</string>"
               "<key>CFBundleName</key><string>Sample</string></dict></plist>");
    // Closing flushes the file before the bundle reads it.
    info.close();
    const CFBundleRef bundle = bundleAt(dir.path());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(cfText(CFBundleGetIdentifier(bundle)), "com.example.sample");
    EXPECT_EQ(cfText(static_cast<CFStringRef>(
                  CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleName")))),
              "Sample");
    CFRelease(bundle);
}

// A key without a value makes the XML malformed. The bundle is still created, but it has no
// identifier at all rather than an empty one.
TEST(CFBundleInfo, MalformedInfoPlistGivesNoIdentifier)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Resources");
    QFile info(dir.filePath("Resources/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<plist><dict><key>CFBundleIdentifier</key></dict></plist>");
    info.close();
    const CFBundleRef bundle = bundleAt(dir.path());
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(CFBundleGetIdentifier(bundle));
    CFRelease(bundle);
}

} // namespace
