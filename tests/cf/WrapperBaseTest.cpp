// The wrapper base: ownership, the factory, type checks, nil and equality.
#include "cf/CFArray.h"
#include "cf/CFBoolean.h"
#include "cf/CFData.h"
#include "cf/CFDate.h"
#include "cf/CFDictionary.h"
#include "cf/CFNull.h"
#include "cf/CFNumber.h"
#include "cf/CFString.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns a new string with a retain count of 1, which the caller must release.
CFStringRef newString(const char *text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(CFType, NewObjectOfNullHoldsNull)
{
    // Even for NULL the factory returns a non-empty pointer. Its wrapper holds NULL and every
    // query gives a neutral answer: type 0, hash 0, count 0, an empty description, a comparison of
    // 0 with nil, equality with nil, and a null Variant.
    const CFTypePtr w = CFType::NewObject(nullptr, false, 0);
    ASSERT_TRUE(w);
    EXPECT_TRUE(IsNil(w));
    EXPECT_EQ(w->TypeID(), 0u);
    EXPECT_EQ(w->Hash(), 0u);
    EXPECT_EQ(w->RefCount(), 0);
    EXPECT_EQ(w->Description(), QString());
    EXPECT_EQ(w->Operator_Compare(nullptr), 0);
    EXPECT_TRUE(w->Equals(nullptr));
    EXPECT_TRUE(w->VariantValue().isNull());
}

// Each way of making a wrapper around an existing object, with the count
// the object has while the wrapper lives (it starts at 1, the test's own).
TEST(CFType, OwnershipOfEachConstructorKind)
{
    const struct {
        const char *name;
        std::function<CFTypePtr(CFTypeRef)> make;
        CFIndex whileAlive;
    } cases[] = {
        {"factory, borrowed", [](CFTypeRef r) { return CFType::NewObject(r, false, 0); }, 2},
        {"factory, owned", [](CFTypeRef r) { return CFType::NewObject(CFRetain(r), true, 0); }, 2},
        {"constructor, borrowed",
         [](CFTypeRef r) { return CFTypePtr(std::make_shared<CFString>(r, false)); }, 2},
        {"constructor, owned",
         [](CFTypeRef r) { return CFTypePtr(std::make_shared<CFString>(CFRetain(r), true)); }, 2},
        {"from CFStringRef",
         [](CFTypeRef r) {
             return CFTypePtr(CFString::FromCFStringRef(static_cast<CFStringRef>(r)));
         },
         2},
        {"from handle",
         [](CFTypeRef r) { return CFType::FromHandle(reinterpret_cast<intptr_t>(r)); }, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef s = newString("counted");
        {
            const CFTypePtr w = c.make(s);
            EXPECT_EQ(CFGetRetainCount(s), c.whileAlive);
            EXPECT_EQ(w->RefCount(), c.whileAlive);
            // A Retain followed by a Release through the wrapper must leave the count where it
            // was.
            w->Retain();
            w->Release();
            EXPECT_EQ(CFGetRetainCount(s), c.whileAlive);
        }
        // Once the wrapper is destroyed, the count is back to the test's 1, so the wrapper
        // released exactly the reference it held.
        EXPECT_EQ(CFGetRetainCount(s), 1);
        CFRelease(s);
    }
}

TEST(CFType, OwnedHandOverEndsOneLower)
{
    CFStringRef s = newString("given");
    // The count is now 3 (creation, the hand-over and the watch).
    CFRetain(s); // the count handed over
    CFRetain(s); // kept to watch the count
    CFType::NewObject(s, true, 0).reset();
    // The owned hand-over added nothing, and reset released it. That leaves 2: the creation
    // reference and the watch, which are released next.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    CFRelease(s);
}

TEST(CFType, FactoryPicksClassByTypeAndMutability)
{
    const UInt8 byte = 7;
    const int32_t n = 3;
    CFTypeRef array = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFTypeRef dict =
        CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFTypeRef data = CFDataCreate(nullptr, &byte, 1);
    CFTypeRef string = newString("s");
    CFTypeRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    CFTypeRef date = CFDateCreate(nullptr, 0);
    const auto is = [](auto *p) { return p != nullptr; };
    // For the array, mutability 0 gives a wrapper that is not a CFMutableArray, while 1 and 2 give
    // one that is. Every array wrapper is still a CFArray. Data, strings, numbers and dates get
    // the same class at every mutability.
    for (int64_t mutability : {0, 1, 2}) {
        SCOPED_TRACE(mutability);
        const bool containers = mutability >= 1;
        EXPECT_EQ(
            is(dynamic_cast<CFMutableArray *>(CFType::NewObject(array, false, mutability).get())),
            containers);
        EXPECT_TRUE(is(dynamic_cast<CFArray *>(CFType::NewObject(array, false, mutability).get())));
        EXPECT_EQ(is(dynamic_cast<CFMutableDictionary *>(
                      CFType::NewObject(dict, false, mutability).get())),
                  containers);
        EXPECT_TRUE(is(dynamic_cast<CFData *>(CFType::NewObject(data, false, mutability).get())));
        EXPECT_TRUE(
            is(dynamic_cast<CFString *>(CFType::NewObject(string, false, mutability).get())));
        EXPECT_TRUE(
            is(dynamic_cast<CFNumber *>(CFType::NewObject(number, false, mutability).get())));
        EXPECT_TRUE(is(dynamic_cast<CFDate *>(CFType::NewObject(date, false, mutability).get())));
    }
    EXPECT_TRUE(is(dynamic_cast<CFNull *>(CFType::NewObject(kCFNull, false, 0).get())));
    for (CFTypeRef r : {array, dict, data, string, number, date})
        EXPECT_EQ(CFGetRetainCount(r), 1);
    for (CFTypeRef r : {array, dict, data, string, number, date})
        CFRelease(r);
}

TEST(CFType, FactorySharesTheTwoBooleanWrappers)
{
    // Both Boolean constants map to their shared wrappers, whether the reference is borrowed or
    // handed over.
    EXPECT_EQ(CFType::NewObject(kCFBooleanTrue, false, 0), CFBoolean::GetTrue());
    EXPECT_EQ(CFType::NewObject(kCFBooleanTrue, false, 0),
              CFType::NewObject(kCFBooleanTrue, true, 0));
    EXPECT_EQ(CFType::NewObject(kCFBooleanFalse, false, 0), CFBoolean::GetFalse());
}

TEST(CFType, OtherTypesBecomePlainWrappers)
{
    // An error object has no class of its own here, so it becomes a plain CFType. It is handed
    // over, so its count of 1 is the wrapper's and is released with w.
    CFErrorRef error = CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 1, nullptr);
    const CFTypePtr w = CFType::NewObject(error, true, 0);
    const CFType &plain = *w;
    EXPECT_EQ(typeid(plain), typeid(CFType));
    EXPECT_EQ(w->Reference(), error);
    EXPECT_FALSE(IsNil(w));
    EXPECT_FALSE(w->VariantValue().isValid());
    EXPECT_EQ(w->RefCount(), 1);
}

TEST(CFType, WrongTypeRaisesAndKeepsCountsBalanced)
{
    const int32_t n = 5;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // The message shows the address as uppercase hex after "&h", then the object's type ID, then
    // the expected one.
    const QString expected =
        QStringLiteral("CFTypeRef &h%1 has CFTypeID %2; CFTypeID %3 was expected.")
            .arg(QString::number(reinterpret_cast<quintptr>(number), 16).toUpper())
            .arg(CFNumberGetTypeID())
            .arg(CFStringGetTypeID());
    try {
        CFString wrapper(number, false);
        ADD_FAILURE() << "no exception";
    } catch (const TypeMismatchException &e) {
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(CFGetRetainCount(number), 1);
    CFRetain(number); // handed over, then refused: given back
    // When a handed-over reference is refused, the constructor releases it, which brings the count
    // back to 1.
    EXPECT_THROW(CFString(number, true), TypeMismatchException);
    EXPECT_EQ(CFGetRetainCount(number), 1);
    // A plain CFType accepts only NULL.
    EXPECT_THROW(CFType(number, false), TypeMismatchException);
    EXPECT_NO_THROW(CFType(nullptr, false));
    CFRelease(number);
}

TEST(CFType, IdentityEqualityAndNil)
{
    CFStringRef s = newString("same");
    const CFTypePtr a = CFType::NewObject(s, false, 0);
    const CFTypePtr b = CFType::NewObject(s, false, 0);
    const CFStringPtr other = CoreFoundation::CFString(QStringLiteral("same"));
    const CFStringPtr empty = CoreFoundation::CFString(QString());
    // Operator_Compare goes by identity: a and b wrap the same object and compare as 0. other is a
    // separate string with the same text, so it compares non-zero, yet Equals and Hash agree with
    // a because they go by content.
    EXPECT_EQ(a->Operator_Compare(b), 0);
    EXPECT_NE(a->Operator_Compare(other), 0);
    EXPECT_TRUE(a->Equals(other));
    // A nil pointer and a NULL-holding wrapper both compare as 1 against a live wrapper, and
    // neither is Equal to it.
    EXPECT_EQ(a->Operator_Compare(nullptr), 1);
    EXPECT_EQ(a->Operator_Compare(empty), 1); // a NULL-holding argument counts as nil
    EXPECT_FALSE(a->Equals(nullptr));
    EXPECT_FALSE(a->Equals(empty));
    EXPECT_FALSE(empty->Equals(a));
    EXPECT_TRUE(empty->Equals(nullptr));
    EXPECT_TRUE(IsNil(empty));
    EXPECT_TRUE(IsNil(CFTypePtr()));
    EXPECT_FALSE(IsNil(a));
    EXPECT_EQ(a->Hash(), other->Hash());
    EXPECT_EQ(a->Description(), QStringLiteral("same"));
    EXPECT_EQ(a->TypeID(), CFString::ClassID());
    EXPECT_EQ(CFType::TypeDescription(CFString::ClassID()), QStringLiteral("CFString"));
    // Type ID 0 and an unknown ID both describe as an empty string.
    EXPECT_EQ(CFType::TypeDescription(0), QString());
    EXPECT_EQ(CFType::TypeDescription(0xFFFFFFFF), QString());
    // Dereferencing an empty pointer throws NilObjectException rather than reading through null.
    EXPECT_THROW(Deref(CFTypePtr()), NilObjectException);
    CFRelease(s);
}

} // namespace
