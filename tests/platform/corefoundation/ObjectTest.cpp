// Reference counting, immortal constants, type ids and the generic calls.
#include "CFTestText.h"
#include "corefoundation/CFMutableData.h"
#include "corefoundation/CFMutableString.h"
#include "corefoundation/CFRuntime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The string starts at count 1 from the create call. CFRetain returns its own argument and adds
// one, and CFRelease takes one away. The final release balances the create, so the string must not
// be used after it.
TEST(CFObject, RetainAndReleaseBalance)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(CFObject, ConstantsAreImmortal)
{
    // Each entry, the CFSTR literal included, must report kCFImmortalRetainCount and keep that
    // value through two releases and one retain. That unbalanced sequence would end the life of an
    // ordinary object created at count 1.
    const CFTypeRef constants[] = {
        kCFBooleanTrue,   kCFBooleanFalse,           kCFNull,
        kCFNumberNaN,     kCFNumberNegativeInfinity, kCFNumberPositiveInfinity,
        CFSTR("constant")};
    for (CFTypeRef c : constants) {
        const CFIndex before = CFGetRetainCount(c);
        CFRelease(c);
        CFRelease(c);
        CFRetain(c);
        EXPECT_EQ(CFGetRetainCount(c), before);
        EXPECT_EQ(before, kCFImmortalRetainCount);
    }
    // EXPECT_EQ compares the two references themselves, so two uses of the same literal must give
    // one shared object, not two objects with equal contents.
    EXPECT_EQ(CFSTR("constant"), CFSTR("constant"));
}

// Test programs run with strict checks: NULL reaching one of the object
// calls stops the process, as it crashes the real platform.
TEST(CFObject, NullStopsTheProcessUnderStrictChecks)
{
    // The threadsafe style runs each EXPECT_DEATH statement in a fresh execution of the test
    // binary instead of a plain fork of the current process. This matters once other tests have
    // started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If strict mode were off in the environment, the test would stop here, instead of the death
    // expectations each failing for a reason unrelated to their messages.
    ASSERT_TRUE(cfrt::strictNullChecks());
    EXPECT_DEATH(CFRetain(nullptr), "CFRetain: NULL reference");
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease: NULL reference");
    EXPECT_DEATH(CFGetTypeID(nullptr), "CFGetTypeID: NULL reference");
    // Both argument positions are covered, because a NULL in either place must stop the process
    // with the same message.
    EXPECT_DEATH(CFEqual(kCFBooleanTrue, nullptr), "CFEqual: NULL reference");
    EXPECT_DEATH(CFEqual(nullptr, kCFBooleanTrue), "CFEqual: NULL reference");
    EXPECT_DEATH(CFHash(nullptr), "CFHash: NULL reference");
}

TEST(CFObject, NullIsIgnoredWithoutStrictChecks)
{
    // The variable is saved before being unset so that tests run later in the same process stay
    // strict. A null QByteArray means it was not set at all, and only then is it left unset. Only
    // EXPECT macros follow, so a failed expectation still reaches the restore at the end.
    const QByteArray saved = qgetenv("TARVELO_CF_STRICT");
    qunsetenv("TARVELO_CF_STRICT");
    EXPECT_FALSE(cfrt::strictNullChecks());
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
    // With checks off, each call returns its neutral value (NULL, 0 or false), and the release
    // does nothing.
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    // Two NULLs do not count as equal, unlike two equal objects.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
    EXPECT_EQ(CFHash(nullptr), 0u);
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
    if (!saved.isNull())
        qputenv("TARVELO_CF_STRICT", saved);
}

TEST(CFObject, TypeIdsAndNames)
{
    // Pairs each type's id with the exact name CFCopyTypeIDDescription must give for it.
    const struct {
        CFTypeID id;
        const char *name;
    } cases[] = {
        {CFStringGetTypeID(), "CFString"},   {CFNumberGetTypeID(), "CFNumber"},
        {CFBooleanGetTypeID(), "CFBoolean"}, {CFDataGetTypeID(), "CFData"},
        {CFDateGetTypeID(), "CFDate"},       {CFNullGetTypeID(), "CFNull"},
        {CFArrayGetTypeID(), "CFArray"},     {CFDictionaryGetTypeID(), "CFDictionary"},
        {CFErrorGetTypeID(), "CFError"},     {CFBundleGetTypeID(), "CFBundle"},
    };
    for (const auto &c : cases) {
        // The description is a new reference. It goes through cfText to become a QString, and is
        // released after the comparison.
        CFStringRef name = CFCopyTypeIDDescription(c.id);
        EXPECT_EQ(cfText(name), QString::fromLatin1(c.name));
        CFRelease(name);
    }
    // Id 0 has no description, which fits the 0 that CFGetTypeID returns for NULL when strict
    // checks are off.
    EXPECT_EQ(CFCopyTypeIDDescription(0), nullptr);
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

// A mutable string or data hashed, then changed: it hashes as what it now
// holds (a lookup key reused for another text).
CFTypeRef changedString(const char *now)
{
    // Hashing while the string holds "before" and only then replacing its text means that a hash
    // kept from the earlier contents would show up as a mismatch. The caller owns the returned
    // string.
    const CFMutableStringRef s = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(s, "before", kCFStringEncodingUTF8);
    // The result is thrown away on purpose, because only the act of hashing at this point matters.
    CFHash(s);
    const CFStringRef text = CFStringCreateWithCString(nullptr, now, kCFStringEncodingUTF8);
    CFStringReplaceAll(s, text);
    // Only the temporary text is released here. The mutable string leaves this function at its
    // creation count, for the caller to release.
    CFRelease(text);
    return s;
}

// Hashes all `length` bytes, then empties the data and appends everything from the second byte on.
// For {1, 2, 3} the final contents are {2, 3}, which is why the case below compares it with the
// last two bytes. `length` must be at least 1.
CFTypeRef changedData(const UInt8 *bytes, CFIndex length)
{
    const CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
    CFDataAppendBytes(d, bytes, length);
    CFHash(d);
    CFDataSetLength(d, 0);
    CFDataAppendBytes(d, bytes + 1, length - 1);
    return d;
}

TEST(CFObject, EqualValuesHashAlike)
{
    // These feed the number case across types: a SInt32 1 and a Float64 1.0 must be equal and hash
    // the same.
    const int32_t one = 1;
    const double oneReal = 1.0;
    const UInt8 bytes[] = {1, 2, 3};
    const struct {
        CFTypeRef a, b;
        bool equal;
    } cases[] = {
        {CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8),
         CFStringCreateWithCString(nullptr, "x", kCFStringEncodingASCII), true},
        {CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8),
         CFStringCreateWithCString(nullptr, "X", kCFStringEncodingUTF8), false},
        {CFNumberCreate(nullptr, kCFNumberSInt32Type, &one),
         CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneReal), true},
        {CFDataCreate(nullptr, bytes, 3), CFDataCreate(nullptr, bytes, 3), true},
        {CFDataCreate(nullptr, bytes, 3), CFDataCreate(nullptr, bytes, 2), false},
        {CFDateCreate(nullptr, 5.0), CFDateCreate(nullptr, 5.0), true},
        {CFStringCreateWithCString(nullptr, "1", kCFStringEncodingUTF8),
         CFNumberCreate(nullptr, kCFNumberSInt32Type, &one), false},
        {changedString("after"), CFStringCreateWithCString(nullptr, "after", kCFStringEncodingUTF8),
         true},
        {changedData(bytes, 3), CFDataCreate(nullptr, bytes + 1, 2), true},
    };
    // Hashes are compared only for equal pairs, since unequal values may share a hash.
    for (const auto &c : cases) {
        EXPECT_EQ(bool(CFEqual(c.a, c.b)), c.equal);
        if (c.equal) {
            EXPECT_EQ(CFHash(c.a), CFHash(c.b));
        }
        // Each object in the table comes from a create call or a helper that returns an owned
        // reference, so each is released exactly once.
        CFRelease(c.a);
        CFRelease(c.b);
    }
}

TEST(CFObject, DescriptionsReadable)
{
    const int64_t n = -42;
    // A negative 64-bit value checks that the description keeps the sign: -42 must read "-42".
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &n);
    CFStringRef d = CFCopyDescription(number);
    EXPECT_EQ(cfText(d), QStringLiteral("-42"));
    CFRelease(d);
    CFRelease(number);
}

TEST(CFObject, CountsAreAtomicAcrossThreads)
{
    // Four threads each make 10000 retain and release pairs on one string, 40000 in all. A lost
    // update in either direction would leave a count other than 1 after the joins.
    CFStringRef s = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each lambda captures the reference by value. The string stays alive because the test
        // itself holds its count of 1 until the end.
        threads.emplace_back([s] {
            for (int i = 0; i < 10000; ++i) {
                CFRetain(s);
                CFRelease(s);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(CFObject, ErrorCarriesDomainCodeAndDescription)
{
    // POSIX domain, code 2, no user info. The description built from them must name both the
    // domain and the code.
    CFErrorRef e = CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CFErrorGetCode(e), 2);
    // CFEqual compares contents, so the domain only needs to match the literal's text, not be the
    // same object.
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(e), CFSTR("NSPOSIXErrorDomain")));
    CFStringRef d = CFErrorCopyDescription(e);
    EXPECT_TRUE(cfText(d).contains(QStringLiteral("NSPOSIXErrorDomain error 2")));
    CFRelease(d);
    CFRelease(e);
    // A null domain makes creation fail, returning NULL rather than an error object.
    EXPECT_EQ(CFErrorCreate(nullptr, nullptr, 1, nullptr), nullptr);
}

} // namespace
