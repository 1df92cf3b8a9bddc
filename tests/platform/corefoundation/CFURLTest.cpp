// URLs: file URLs from path bytes and text, components, resolution against
// a base, and the Get rule of the URL's string.
#include "CFTestText.h"

#include <gtest/gtest.h>

namespace {

CFStringRef str(const QString &text)
{
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(text.utf16()),
                                        text.size());
}

QByteArray fsPath(CFURLRef url, bool resolve = true)
{
    UInt8 buffer[1024];
    if (!CFURLGetFileSystemRepresentation(url, resolve, buffer, sizeof buffer))
        return "<failed>";
    return QByteArray(reinterpret_cast<const char *>(buffer));
}

CFURLRef urlFrom(const QString &text, CFURLRef base = nullptr)
{
    const CFStringRef s = str(text);
    const CFURLRef url = CFURLCreateWithString(nullptr, s, base);
    CFRelease(s);
    return url;
}

QString take(CFStringRef s)
{
    const QString text = s ? cfText(s) : QStringLiteral("<null>");
    if (s)
        CFRelease(s);
    return text;
}

TEST(CFURL, OddFileNamesSurviveTheRoundTrip)
{
    const std::vector<QByteArray> paths{
        "/tmp/with space",        "/tmp/hash#1",     "/tmp/q?x=1", "/tmp/100%",
        "/tmp/\xff\xfe not utf8", "/tmp/caf\xc3\xa9"};
    for (const QByteArray &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), false);
        ASSERT_TRUE(url);
        EXPECT_EQ(fsPath(url), path);
        // Through the URL text and back.
        const CFURLRef again = CFURLCreateWithString(nullptr, CFURLGetString(url), nullptr);
        EXPECT_EQ(fsPath(again), path);
        EXPECT_EQ(take(CFURLCopyQueryString(url, nullptr)), "<null>");
        CFRelease(again);
        CFRelease(url);
    }
}

TEST(CFURL, FileSystemPathStyles)
{
    const CFURLRef folder =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/a b"), kCFURLPOSIXPathStyle, true);
    EXPECT_EQ(cfText(CFURLGetString(folder)), "file:///tmp/a%20b/");
    EXPECT_EQ(fsPath(folder), "/tmp/a b");
    const CFURLRef hfs =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("Disk:Users:a/b"), kCFURLHFSPathStyle, false);
    EXPECT_EQ(fsPath(hfs), "/Users/a:b");
    const CFURLRef relative =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("x y"), kCFURLPOSIXPathStyle, false);
    EXPECT_TRUE(CFURLGetBaseURL(relative));
    EXPECT_EQ(fsPath(relative, false), "x y");
    EXPECT_TRUE(fsPath(relative).endsWith("/x y"));
    for (const CFURLRef u : {folder, hfs, relative})
        CFRelease(u);
}

TEST(CFURL, InvalidTextGivesNull)
{
    for (const char *text : {"http://a b/", "http://host/%zz", "1x:/y"})
        EXPECT_FALSE(urlFrom(QString::fromLatin1(text))) << text;
    EXPECT_FALSE(CFURLCreateWithString(nullptr, nullptr, nullptr));
}

TEST(CFURL, ComponentsOfAWebURL)
{
    const CFURLRef url = urlFrom("http://us%20er:p%40ss@example.com:8080/a/b?x=%41%42#top");
    EXPECT_EQ(take(CFURLCopyScheme(url)), "http");
    EXPECT_EQ(take(CFURLCopyNetLocation(url)), "us%20er:p%40ss@example.com:8080");
    EXPECT_EQ(take(CFURLCopyHostName(url)), "example.com");
    EXPECT_EQ(take(CFURLCopyUserName(url)), "us er");
    EXPECT_EQ(take(CFURLCopyPassword(url)), "p@ss");
    EXPECT_EQ(take(CFURLCopyQueryString(url, nullptr)), "x=%41%42");
    EXPECT_EQ(take(CFURLCopyQueryString(url, CFSTR("B"))), "x=A%42");
    EXPECT_EQ(CFURLGetPortNumber(url), 8080);
    EXPECT_TRUE(CFURLCanBeDecomposed(url));
    EXPECT_EQ(fsPath(url), "<failed>") << "not a file URL";
    CFRelease(url);

    const CFURLRef file = urlFrom("file:///x");
    EXPECT_EQ(take(CFURLCopyHostName(file)), "<null>");
    EXPECT_EQ(CFURLGetPortNumber(file), -1);
    CFRelease(file);
    const CFURLRef mail = urlFrom("mailto:a@b.c");
    EXPECT_FALSE(CFURLCanBeDecomposed(mail));
    CFRelease(mail);
}

TEST(CFURL, RelativeTextResolvesAgainstItsBase)
{
    const CFURLRef base = urlFrom("http://example.com/folder/");
    const CFURLRef rooted = urlFrom("/x/y", base);
    const CFURLRef plain = urlFrom("x/y", base);
    EXPECT_EQ(CFURLGetBaseURL(plain), base);
    EXPECT_EQ(cfText(CFURLGetString(plain)), "x/y");
    const CFURLRef absRooted = CFURLCopyAbsoluteURL(rooted);
    const CFURLRef absPlain = CFURLCopyAbsoluteURL(plain);
    EXPECT_EQ(cfText(CFURLGetString(absRooted)), "http://example.com/x/y");
    EXPECT_EQ(cfText(CFURLGetString(absPlain)), "http://example.com/folder/x/y");
    EXPECT_FALSE(CFURLGetBaseURL(absPlain));
    EXPECT_EQ(take(CFURLCopyHostName(plain)), "example.com");
    const CFURLRef appended =
        CFURLCreateCopyAppendingPathComponent(nullptr, base, CFSTR("a #b"), true);
    EXPECT_EQ(cfText(CFURLGetString(appended)), "http://example.com/folder/a%20%23b/");
    for (const CFURLRef u : {base, rooted, plain, absRooted, absPlain, appended})
        CFRelease(u);
}

TEST(CFURL, GetRuleStringIsNotRetained)
{
    const CFURLRef url = urlFrom("http://example.com/");
    const CFStringRef text = CFURLGetString(url);
    const CFIndex before = CFGetRetainCount(text);
    EXPECT_EQ(CFURLGetString(url), text);
    EXPECT_EQ(CFGetRetainCount(text), before);
    CFRelease(url);
}

} // namespace
