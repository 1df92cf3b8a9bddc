// Strings from and to bytes in each encoding.
#include "CFTestText.h"

#include <gtest/gtest.h>

namespace {

// With external true the bytes are taken as an external representation, so a leading byte-order
// mark is consumed rather than kept as U+FEFF (see ExternalRepresentationConsumesMark).
CFStringRef fromBytes(const QByteArray &bytes, CFStringEncoding encoding, bool external = false)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()),
                                   bytes.size(), encoding, external);
}

QByteArray toBytes(CFStringRef s, CFStringEncoding encoding, UInt8 lossByte = 0,
                   CFIndex *converted = nullptr)
{
    // The first CFStringGetBytes call passes a null buffer of length 0, so it only measures:
    // needed receives the byte count for the whole string. The second call then converts into a
    // buffer of exactly that size.
    CFIndex needed = 0;
    const CFIndex length = CFStringGetLength(s);
    // isExternalRepresentation is false, so no byte-order mark is written and UTF-16 output holds
    // just the code units.
    CFStringGetBytes(s, CFRangeMake(0, length), encoding, lossByte, false, nullptr, 0, &needed);
    QByteArray out(needed, '\0');
    CFIndex used = 0;
    // n counts characters converted and used counts bytes written. With lossByte 0, conversion
    // stops at the first character the encoding lacks, e.g. "a", U+4E2D, "b" to MacRoman gives n =
    // 1 and "a".
    const CFIndex n = CFStringGetBytes(s, CFRangeMake(0, length), encoding, lossByte, false,
                                       reinterpret_cast<UInt8 *>(out.data()), out.size(), &used);
    if (converted)
        *converted = n;
    // Keeps only the bytes the second pass actually wrote.
    out.truncate(used);
    return out;
}

// Each case must decode from bytes to expected, then encode back to the very same bytes.
struct RoundTrip {
    const char *name;
    QByteArray bytes;
    CFStringEncoding encoding;
    QString expected;
};

TEST(CFString, DecodesAndEncodesBack)
{
    // "embedded nul" checks that the length comes from the byte count, not a terminator. The two
    // UTF-16 cases hold the same text in swapped byte order. "empty" expects a non-null, empty
    // string.
    const RoundTrip cases[] = {
        {"ascii", "plain", kCFStringEncodingASCII, QStringLiteral("plain")},
        {"utf8", "caf\xC3\xA9 \xF0\x9F\x98\x80", kCFStringEncodingUTF8,
         QStringLiteral("caf\u00E9 ") + QString::fromUcs4(U"\U0001F600", 1)},
        {"embedded nul", QByteArray("a\0b", 3), kCFStringEncodingUTF8,
         QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))},
        {"mac roman", "\x80\xA5\xDB\xF0", kCFStringEncodingMacRoman,
         QStringLiteral("\u00C4\u2022\u20AC\uF8FF")},
        {"latin1", "\xE9\xFF", kCFStringEncodingISOLatin1, QStringLiteral("\u00E9\u00FF")},
        {"utf16be", QByteArray("\x00h\x20\xAC", 4), kCFStringEncodingUTF16BE,
         QStringLiteral("h\u20AC")},
        {"utf16le", QByteArray("h\x00\xAC\x20", 4), kCFStringEncodingUTF16LE,
         QStringLiteral("h\u20AC")},
        {"empty", QByteArray(), kCFStringEncodingUTF8, QString()},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef s = fromBytes(c.bytes, c.encoding);
        // ASSERT ends the test on null, since the lines below would use s.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(cfText(s), c.expected);
        EXPECT_EQ(toBytes(s, c.encoding), c.bytes);
        CFRelease(s);
    }
}

TEST(CFString, InvalidBytesGiveNull)
{
    // Each case must be refused with null: incomplete, overlong or surrogate UTF-8, code points
    // above U+10FFFF, a high byte in ASCII, an odd byte count for UTF-16, and an encoding value
    // the library does not know.
    const struct {
        const char *name;
        QByteArray bytes;
        CFStringEncoding encoding;
    } cases[] = {
        {"lone continuation", "\x80", kCFStringEncodingUTF8},
        {"truncated", "\xE2\x82", kCFStringEncodingUTF8},
        {"overlong", "\xC0\xAF", kCFStringEncodingUTF8},
        {"overlong 3", "\xE0\x80\xAF", kCFStringEncodingUTF8},
        {"surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8},
        {"above 10FFFF", "\xF4\x90\x80\x80", kCFStringEncodingUTF8},
        {"high ascii", "\xC3", kCFStringEncodingASCII},
        {"odd utf16", "abc", kCFStringEncodingUTF16BE},
        {"unknown encoding", "abc", 0x7777},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromBytes(c.bytes, c.encoding), nullptr);
    }
    // A negative length is refused rather than read up to a terminator.
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>("a"), -1,
                                      kCFStringEncodingUTF8, false),
              nullptr);
}

TEST(CFString, ExternalRepresentationConsumesMark)
{
    CFStringRef withMark = fromBytes("\xEF\xBB\xBFx", kCFStringEncodingUTF8, true);
    EXPECT_EQ(cfText(withMark), QStringLiteral("x"));
    CFStringRef kept = fromBytes("\xEF\xBB\xBFx", kCFStringEncodingUTF8, false);
    EXPECT_EQ(cfText(kept), QStringLiteral("\uFEFFx"));
    CFStringRef littleEndian =
        fromBytes(QByteArray("\xFF\xFEh\x00", 4), kCFStringEncodingUnicode, true);
    EXPECT_EQ(cfText(littleEndian), QStringLiteral("h"));
    CFRelease(withMark);
    CFRelease(kept);
    CFRelease(littleEndian);
}

TEST(CFString, UnencodableCharactersStopOrUseLossByte)
{
    const UniChar chars[] = {'a', 0x4E2D, 'b'};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, chars, 3);
    CFIndex converted = 0;
    EXPECT_EQ(toBytes(s, kCFStringEncodingMacRoman, 0, &converted), QByteArray("a"));
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(toBytes(s, kCFStringEncodingMacRoman, '?', &converted), QByteArray("a?b"));
    EXPECT_EQ(converted, 3);

    // "a", U+4E2D and "b" need 1 + 3 + 1 bytes plus the nul, which is 6, so 3 bytes cannot hold
    // them.
    char small[3];
    EXPECT_FALSE(CFStringGetCString(s, small, sizeof small, kCFStringEncodingUTF8));
    char big[16];
    EXPECT_TRUE(CFStringGetCString(s, big, sizeof big, kCFStringEncodingUTF8));
    EXPECT_EQ(QByteArray(big), QByteArray("a\xE4\xB8\xAD"
                                          "b"));
    // ASCII has no form for U+4E2D, so the call fails even with room to spare.
    EXPECT_FALSE(CFStringGetCString(s, big, sizeof big, kCFStringEncodingASCII));
    CFRelease(s);

    // A lone surrogate has no UTF-8 form.
    const UniChar lone[] = {0xD800};
    CFStringRef broken = CFStringCreateWithCharacters(nullptr, lone, 1);
    // No character converts, so both the bytes and the count are empty.
    EXPECT_EQ(toBytes(broken, kCFStringEncodingUTF8, 0, &converted), QByteArray());
    EXPECT_EQ(converted, 0);
    CFRelease(broken);
}

TEST(CFString, CopiesAndComparisons)
{
    CFStringRef a = CFStringCreateWithCString(nullptr, "Hello", kCFStringEncodingUTF8);
    CFStringRef copy = CFStringCreateCopy(nullptr, a);
    EXPECT_EQ(copy, a); // an immutable string is shared
    // The retain count is 2 because a holds one reference and the shared copy another.
    EXPECT_EQ(CFGetRetainCount(a), 2);
    CFRelease(copy);
    // Without options the comparison is by code unit: 'H' (0x48) sorts before 'h' (0x68).
    EXPECT_EQ(CFStringCompare(a, CFSTR("hello"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(a, CFSTR("hello"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_TRUE(CFStringHasPrefix(a, CFSTR("He")));
    EXPECT_FALSE(CFStringHasSuffix(a, CFSTR("He")));
    CFStringRef sub = CFStringCreateWithSubstring(nullptr, a, CFRangeMake(1, 3));
    EXPECT_EQ(cfText(sub), QStringLiteral("ell"));
    // Range 3..6 runs past the 5-character string, so the result is null.
    EXPECT_EQ(CFStringCreateWithSubstring(nullptr, a, CFRangeMake(3, 3)), nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(a, kCFStringEncodingUTF8), nullptr);
    // The maximum is 3 bytes per UTF-16 unit: 4 × 3 = 12.
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(4, kCFStringEncodingUTF8), 12);
    CFRelease(sub);
    CFRelease(a);
}

} // namespace
