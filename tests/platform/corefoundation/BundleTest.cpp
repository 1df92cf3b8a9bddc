// System bundles and their named symbols.
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

namespace {

CFBundleRef bundle(const char *id)
{
    return CFBundleGetBundleWithIdentifier(CFStringMakeConstantString(id));
}

TEST(CFBundle, SystemBundlesByIdentifier)
{
    for (const char *id : {"com.apple.CoreFoundation", "com.apple.Carbon", "com.apple.Cocoa"}) {
        CFBundleRef b = bundle(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(CFGetTypeID(b), CFBundleGetTypeID());
        EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(b), CFStringMakeConstantString(id)));
        EXPECT_EQ(b, bundle(id));
    }
    EXPECT_EQ(bundle("com.example.none"), nullptr);
}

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
    for (const auto &c : cases) {
        EXPECT_EQ(
            CFBundleGetDataPointerForName(bundle(c.bundle), CFStringMakeConstantString(c.name)),
            c.address)
            << c.bundle << " " << c.name;
    }
    EXPECT_EQ(*static_cast<const double *>(CFBundleGetDataPointerForName(
                  bundle("com.apple.Carbon"), CFSTR("kCFAbsoluteTimeIntervalSince1904"))),
              3061152000.0);
}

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
        const void *address =
            CFBundleGetDataPointerForName(bundle(c.bundle), CFStringMakeConstantString(c.name));
        ASSERT_NE(address, nullptr) << c.name;
        EXPECT_TRUE(CFEqual(*static_cast<const CFStringRef *>(address),
                            CFStringMakeConstantString(c.value)))
            << c.name;
    }
}

TEST(CFBundle, FunctionSymbolsAndLoading)
{
    CFBundleRef carbon = bundle("com.apple.Carbon");
    EXPECT_EQ(
        CFBundleGetFunctionPointerForName(carbon, CFSTR("CFBundleLoadExecutableAndReturnError")),
        reinterpret_cast<void *>(&CFBundleLoadExecutableAndReturnError));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(carbon, CFSTR("NoSuchFunction")), nullptr);
    CFErrorRef error = nullptr;
    EXPECT_TRUE(CFBundleLoadExecutableAndReturnError(carbon, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_NE(CFBundleGetMainBundle(), nullptr);
    EXPECT_NE(CFBundleGetInfoDictionary(CFBundleGetMainBundle()), nullptr);
}

} // namespace
