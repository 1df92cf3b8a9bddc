// The type table: lookups by tag, conformance, preferred tags and kinds.
#include "launchservices/UTType.h"
#include "launchservices/UTTypeCF.h"

#include <gtest/gtest.h>

namespace {

// One lookup case: the tag, in the given tag class, should map to the identifier uti.
struct ByTag {
    QString tagClass;
    QString tag;
    QString uti;
};

TEST(UTType, IdentifierForTag)
{
    // Extensions match whatever their case, as "WEBLOC" shows. Type codes match exactly, so "text"
    // gets a dynamic identifier while "TEXT" gets a declared one.
    const ByTag cases[] = {
        {kUTTagClassFilenameExtension, "textClipping", "com.apple.finder.textclipping"},
        {kUTTagClassFilenameExtension, "WEBLOC", "com.apple.web-internet-location"},
        {kUTTagClassFilenameExtension, "inetloc", "com.apple.internet-location"},
        {kUTTagClassFilenameExtension, "txt", "public.plain-text"},
        {kUTTagClassFilenameExtension, "jpeg", "public.jpeg"},
        {kUTTagClassOSType, "clpt", "com.apple.finder.textclipping"},
        {kUTTagClassOSType, "ilht", "com.apple.web-internet-location"},
        {kUTTagClassOSType, "ilft", "com.apple.ftp-internet-location"},
        {kUTTagClassOSType, "ilma", "com.apple.mail-internet-location"},
        {kUTTagClassOSType, "ilnw", "com.apple.news-internet-location"},
        {kUTTagClassOSType, "ilaf", "com.apple.afp-internet-location"},
        {kUTTagClassOSType, "ilat", "com.apple.appletalk-internet-location"},
        {kUTTagClassOSType, "ilfi", "com.apple.file-internet-location"},
        {kUTTagClassOSType, "TEXT", "com.apple.traditional-mac-plain-text"},
        {kUTTagClassOSType, "utf8", "public.utf8-plain-text"},
        {kUTTagClassOSType, "utxt", "public.utf16-plain-text"},
        {kUTTagClassOSType, "text", "dyn.ostype-74657874"}, // type codes are exact
        {kUTTagClassMIMEType, "application/pdf", "com.adobe.pdf"},
    };
    // The streamed tag names the failing case in the test output.
    for (const ByTag &c : cases)
        EXPECT_EQ(UTTypeCreatePreferredIdentifierForTag(c.tagClass, c.tag), c.uti)
            << c.tag.toStdString();
}

TEST(UTType, TenClipboardPairsHaveTheirTypeCodes)
{
    // Each pair is checked both ways: the identifier's preferred type code is the code, and the
    // code maps back to the identifier. Codes such as "RTF " and "url " keep their trailing space
    // to make four characters.
    const char *pairs[][2] = {
        {"public.file-url", "furl"},
        {"public.rtf", "RTF "},
        {"public.url", "url "},
        {"public.url-name", "urln"},
        {"public.utf8-plain-text", "utf8"},
        {"public.utf16-plain-text", "utxt"},
        {"public.utf16-external-plain-text", "ut16"},
        {"com.apple.traditional-mac-plain-text", "TEXT"},
        {"com.apple.webarchive", "weba"},
        {"com.apple.flat-rtfd", "rtfd"},
    };
    for (const auto &p : pairs) {
        EXPECT_EQ(UTTypeCopyPreferredTagWithClass(p[0], kUTTagClassOSType), p[1]) << p[0];
        EXPECT_EQ(UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, p[1]), p[0]);
    }
    // An undeclared identifier, and a declared one that has no type code, both give an empty
    // string rather than an error.
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass("com.example.unknown", kUTTagClassOSType), "");
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass("public.data", kUTTagClassOSType), "");
}

struct Conformance {
    const char *uti;
    const char *parent;
    bool conforms;
};

TEST(UTType, Conformance)
{
    // Conformance holds for an identifier and itself. It ignores the case of the identifier being
    // tested. It reaches public.data from text, image and executable types, but not from a folder.
    // A dynamic extension identifier conforms to public.data and to no unrelated family. An empty
    // identifier conforms to nothing.
    const Conformance cases[] = {
        {"com.apple.web-internet-location", "com.apple.internet-location", true},
        {"com.apple.file-internet-location", "com.apple.internet-location", true},
        {"com.apple.internet-location", "com.apple.internet-location", true},
        {"COM.APPLE.WEB-INTERNET-LOCATION", "com.apple.internet-location", true},
        {"com.apple.finder.textclipping", "com.apple.internet-location", false},
        {"com.apple.traditional-mac-plain-text", "public.text", true},
        {"public.utf8-plain-text", "public.data", true},
        {"public.jpeg", "public.image", true},
        {"public.unix-executable", "public.data", true},
        {"public.folder", "public.data", false},
        {"dyn.ext-78797a", "public.data", true},
        {"dyn.ext-78797a", "com.apple.internet-location", false},
        {"", "public.data", false},
    };
    for (const Conformance &c : cases)
        EXPECT_EQ(UTTypeConformsTo(c.uti, c.parent), c.conforms) << c.uti << " -> " << c.parent;
}

// A dynamic identifier carries its tag so the tag can be read back. An extension comes back
// lowercased. A type code round-trips through its Mac Roman bytes. A code longer than four
// characters yields an empty identifier.
TEST(UTType, DynamicIdentifiersCarryTheirTag)
{
    const QString byExt =
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, "XyZ");
    EXPECT_TRUE(UTTypeIsDynamic(byExt));
    EXPECT_FALSE(UTTypeIsDeclared(byExt));
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(byExt, kUTTagClassFilenameExtension), "xyz");
    const QString byCode =
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, u"\u2022abc"_qs);
    EXPECT_EQ(byCode, "dyn.ostype-a5616263"); // the bullet is Mac Roman 0xA5
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(byCode, kUTTagClassOSType), u"\u2022abc"_qs);
    EXPECT_EQ(UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, "toolong"), "");
}

TEST(UTType, KindTexts)
{
    EXPECT_EQ(UTTypeCopyDescription("com.apple.finder.textclipping"), "Text Clipping");
    EXPECT_EQ(UTTypeCopyDescription("com.apple.web-internet-location"), "Web Internet Location");
    EXPECT_EQ(UTTypeCopyDescription("public.folder"), "Folder");
    // A dynamic identifier has no declared description and falls back to the generic "Document".
    EXPECT_EQ(UTTypeCopyDescription("dyn.ext-78797a"), "Document");
}

// Owns one platform string for the length of a test.
struct CFText {
    // Creates a string from UTF-8 text and takes ownership of it.
    explicit CFText(const char *text)
        : ref(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8))
    {
    }
    // Adopts a string that a Copy or Create call already returned owned, so the single release in
    // the destructor balances it.
    explicit CFText(CFStringRef owned) : ref(owned) {}
    ~CFText()
    {
        // The Copy functions return null when there is no tag, and CFRelease must not be given
        // null.
        if (ref)
            CFRelease(ref);
    }
    CFStringRef ref;
};

// A null string never matches. The temporary CFText releases the comparison string at the end of
// the full expression.
bool same(CFStringRef a, const char *b)
{
    return a && CFStringCompare(a, CFText(b).ref, 0) == kCFCompareEqualTo;
}

// The same lookups accept platform strings. The Copy and Create results belong to the caller, so
// each one is wrapped in a CFText to be released.
TEST(UTType, PlatformStringForms)
{
    EXPECT_TRUE(UTTypeConformsTo(CFText("com.apple.web-internet-location").ref,
                                 CFText("com.apple.internet-location").ref));
    const CFText code(UTTypeCopyPreferredTagWithClass(
        CFText("com.apple.traditional-mac-plain-text").ref, UTTagClassOSType()));
    EXPECT_TRUE(same(code.ref, "TEXT"));
    // In this form, a missing tag gives null instead of an empty string.
    EXPECT_EQ(
        CFText(UTTypeCopyPreferredTagWithClass(CFText("com.example.none").ref, UTTagClassOSType()))
            .ref,
        nullptr);
    const CFText uti(UTTypeCreatePreferredIdentifierForTag(UTTagClassFilenameExtension(),
                                                           CFText("webloc").ref, nullptr));
    EXPECT_TRUE(same(uti.ref, "com.apple.web-internet-location"));
}

} // namespace
