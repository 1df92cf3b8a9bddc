// Arrays and dictionaries: callbacks, order, mutability and capacity.
#include "DeepTree.h"
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CFStringRef str(const char *s)
{
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

TEST(CFArray, StandardCallbacksRetainAndRelease)
{
    CFStringRef a = str("a");
    CFStringRef b = str("b");
    const void *values[] = {a, b, a};
    CFArrayRef array = CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFGetRetainCount(a), 3);
    EXPECT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), b);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, 3), CFSTR("b")), 1);
    CFRelease(array);
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(CFGetRetainCount(b), 1);
    CFRelease(a);
    CFRelease(b);
}

TEST(CFArray, NullCallbacksKeepRawPointers)
{
    int x = 0;
    const void *values[] = {&x};
    CFArrayRef array = CFArrayCreate(nullptr, values, 1, nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), &x);
    CFRelease(array);
}

TEST(CFArray, MutationOnlyOfMutableArraysWithinCapacity)
{
    CFStringRef a = str("a");
    const void *values[] = {a};
    CFArrayRef fixed = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(fixed), a);
    EXPECT_EQ(CFArrayGetCount(fixed), 1);

    EXPECT_EQ(CFArrayCreateMutable(nullptr, -1, &kCFTypeArrayCallBacks), nullptr);
    CFMutableArrayRef limited = CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 3; ++i)
        CFArrayAppendValue(limited, a);
    EXPECT_EQ(CFArrayGetCount(limited), 2);
    CFArraySetValueAtIndex(limited, 0, CFSTR("z"));
    CFArrayRemoveValueAtIndex(limited, 1);
    EXPECT_EQ(CFGetRetainCount(a), 2); // fixed holds one
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(limited, 0), CFSTR("z")));

    CFMutableArrayRef copy = CFArrayCreateMutableCopy(nullptr, 0, fixed);
    CFArrayInsertValueAtIndex(copy, 0, CFSTR("first"));
    EXPECT_EQ(CFArrayGetCount(copy), 2);
    EXPECT_FALSE(CFEqual(copy, fixed));
    CFArrayRemoveValueAtIndex(copy, 0);
    EXPECT_TRUE(CFEqual(copy, fixed));
    CFArrayRemoveAllValues(copy);
    EXPECT_EQ(CFArrayGetCount(copy), 0);

    CFRelease(copy);
    CFRelease(limited);
    CFRelease(fixed);
    EXPECT_EQ(CFGetRetainCount(a), 1);
    CFRelease(a);
}

TEST(CFDictionary, KeepsInsertionOrderAndPlaceOnReplace)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    const char *names[] = {"zeta", "alpha", "mid", "beta"};
    for (const char *name : names) {
        CFStringRef k = str(name);
        CFDictionarySetValue(d, k, k);
        CFRelease(k);
    }
    CFDictionarySetValue(d, CFSTR("alpha"), CFSTR("replaced"));
    CFDictionaryAddValue(d, CFSTR("mid"), CFSTR("ignored"));
    CFDictionaryRemoveValue(d, CFSTR("zeta"));

    std::vector<const void *> keys(CFDictionaryGetCount(d));
    std::vector<const void *> values(keys.size());
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(CFEqual(keys[0], CFSTR("alpha")));
    EXPECT_TRUE(CFEqual(values[0], CFSTR("replaced")));
    EXPECT_TRUE(CFEqual(keys[1], CFSTR("mid")));
    EXPECT_TRUE(CFEqual(values[1], CFSTR("mid")));
    EXPECT_TRUE(CFEqual(keys[2], CFSTR("beta")));
    EXPECT_TRUE(CFDictionaryContainsValue(d, CFSTR("beta")));
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("zeta")));
    CFRelease(d);
}

TEST(CFDictionary, CallbacksBalanceCounts)
{
    CFStringRef key = str("k");
    CFStringRef v1 = str("v1");
    CFStringRef v2 = str("v2");
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, key, v1);
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(v1), 2);
    CFDictionarySetValue(d, key, v2);
    EXPECT_EQ(CFGetRetainCount(v1), 1);
    EXPECT_EQ(CFGetRetainCount(v2), 2);
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
    EXPECT_TRUE(CFEqual(copy, d));
    EXPECT_EQ(CFGetRetainCount(v2), 3);
    CFRelease(copy);
    CFDictionaryRemoveAllValues(d);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(v2), 1);
    CFRelease(d);
    for (CFStringRef s : {key, v1, v2})
        CFRelease(s);
}

TEST(CFDictionary, CreatedFromArraysLaterKeyWins)
{
    const int32_t one = 1, two = 2;
    CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &two);
    const void *keys[] = {CFSTR("a"), CFSTR("a")};
    const void *values[] = {n1, n2};
    CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("a")), n2);
    EXPECT_EQ(CFGetRetainCount(n1), 1);
    // Number keys compare by value across kinds.
    const double oneReal = 1.0;
    CFNumberRef real = CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneReal);
    const void *nkeys[] = {n1};
    const void *nvalues[] = {CFSTR("one")};
    CFDictionaryRef byNumber =
        CFDictionaryCreate(nullptr, nkeys, nvalues, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    EXPECT_TRUE(CFDictionaryContainsKey(byNumber, real));
    for (CFTypeRef r :
         {CFTypeRef(d), CFTypeRef(byNumber), CFTypeRef(n1), CFTypeRef(n2), CFTypeRef(real)})
        CFRelease(r);
}

TEST(CFDictionary, ImmutableAndCapacityRefuseChanges)
{
    CFDictionaryRef empty =
        CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(empty), CFSTR("k"), CFSTR("v"));
    EXPECT_EQ(CFDictionaryGetCount(empty), 0);
    EXPECT_EQ(CFDictionaryCreateMutable(nullptr, -1, nullptr, nullptr), nullptr);
    CFMutableDictionaryRef one = CFDictionaryCreateMutable(nullptr, 1, nullptr, nullptr);
    int a = 0, b = 0;
    CFDictionarySetValue(one, &a, &a);
    CFDictionarySetValue(one, &b, &b);
    EXPECT_EQ(CFDictionaryGetCount(one), 1);
    CFDictionarySetValue(one, &a, &b); // replacing needs no room
    EXPECT_EQ(CFDictionaryGetValue(one, &a), &b);
    CFRelease(one);
    CFRelease(empty);
}

TEST(CFCollections, NestedEquality)
{
    const void *inner[] = {CFSTR("x"), kCFBooleanTrue};
    CFArrayRef a1 = CFArrayCreate(nullptr, inner, 2, &kCFTypeArrayCallBacks);
    CFArrayRef a2 = CFArrayCreate(nullptr, inner, 2, &kCFTypeArrayCallBacks);
    const void *keys[] = {CFSTR("list")};
    const void *v1[] = {a1};
    const void *v2[] = {a2};
    CFDictionaryRef d1 = CFDictionaryCreate(nullptr, keys, v1, 1, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionaryRef d2 = CFDictionaryCreate(nullptr, keys, v2, 1, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
    EXPECT_TRUE(CFEqual(d1, d2));
    EXPECT_EQ(CFHash(d1), CFHash(d2));
    for (CFTypeRef r : {CFTypeRef(a1), CFTypeRef(a2), CFTypeRef(d1), CFTypeRef(d2)})
        CFRelease(r);
}

// Array callbacks that count the comparisons the arrays ask for.
int gComparisons = 0;

Boolean countedEqual(const void *a, const void *b)
{
    ++gComparisons;
    return CFEqual(a, b);
}

const CFArrayCallBacks kCountingCallBacks = {0, kCFTypeArrayCallBacks.retain,
                                             kCFTypeArrayCallBacks.release,
                                             kCFTypeArrayCallBacks.copyDescription, countedEqual};

// `levels` arrays, each holding the next twice.
CFArrayRef doubling(int levels)
{
    CFTypeRef next = CFRetain(kCFBooleanTrue);
    for (int i = 0; i < levels; ++i) {
        const void *items[] = {next, next};
        const CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCountingCallBacks);
        CFRelease(next);
        next = array;
    }
    return static_cast<CFArrayRef>(next);
}

TEST(CFCollections, SharedValuesAreComparedOnce)
{
    const CFArrayRef a = doubling(24);
    const CFArrayRef b = doubling(24);
    gComparisons = 0;
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_LE(gComparisons, 2 * 24 + 2);
    // Arrays that hold themselves compare without end otherwise.
    const CFMutableArrayRef selfA = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const CFMutableArrayRef selfB = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(selfA, selfA);
    CFArrayAppendValue(selfB, selfB);
    EXPECT_TRUE(CFEqual(selfA, selfB));
    CFArrayAppendValue(selfB, kCFBooleanTrue);
    EXPECT_FALSE(CFEqual(selfA, selfB));
    CFArrayRemoveAllValues(selfA);
    CFArrayRemoveAllValues(selfB);
    for (CFTypeRef r : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(selfA), CFTypeRef(selfB)})
        CFRelease(r);
}

TEST(CFCollections, DescriptionOfSharedValuesIsBounded)
{
    const CFArrayRef a = doubling(20);
    const CFStringRef text = CFCopyDescription(a);
    EXPECT_GT(CFStringGetLength(text), 1000);
    EXPECT_LT(CFStringGetLength(text), 8 * 1024 * 1024);
    CFRelease(text);
    CFRelease(a);
}

TEST(CFCollections, DeepNestingIsFreedWithoutDeepRecursion)
{
    CFRelease(deepTree(1000000, kCFBooleanTrue)); // must not overflow the stack
}

} // namespace
