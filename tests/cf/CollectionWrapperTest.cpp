// Arrays and dictionaries, and their conversions to Variants.
#include "cf/CFArray.h"
#include "cf/CFBoolean.h"
#include "cf/CFData.h"
#include "cf/CFDictionary.h"
#include "cf/CFNumber.h"
#include "cf/CFPropertyListIO.h"
#include "cf/CFString.h"
#include "framework/Dictionary.h"
#include "support/BplistBuilder.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace {

CFTypePtr str(const char *text)
{
    return CoreFoundation::CFString(QString::fromUtf8(text));
}

CFTypePtr num(int value)
{
    return std::make_shared<CFNumber>(QVariant(value));
}

TEST(CFArrayWrapper, FromWrappersAndTexts)
{
    const CFArray empty(std::vector<CFTypePtr>{});
    EXPECT_FALSE(IsNil(&empty));
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.VariantValue(), QVariant(QVariantList()));

    const CFArray texts(QStringList{QStringLiteral("one"), QStringLiteral("two")});
    EXPECT_EQ(texts.Count(), 2);
    EXPECT_EQ(texts.StringValues(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // An empty text is an empty string element, not a missing one.
    const auto withEmpty = std::make_shared<CFArray>(QStringList{QString(), QStringLiteral("b")});
    EXPECT_NE(withEmpty->Value(0), nullptr);
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(withEmpty->Value(0))), 0);
    EXPECT_EQ(withEmpty->StringValues(), (QStringList{QString(), QStringLiteral("b")}));

    EXPECT_THROW(CFArray(std::vector<CFTypePtr>{str("a"), nullptr}), NilObjectException);
    EXPECT_THROW(CFArray(std::vector<CFTypePtr>{str("")}), NilObjectException);
}

TEST(CFArrayWrapper, BoundsAndNull)
{
    const auto array =
        std::make_shared<CFArray>(std::vector<CFTypePtr>{str("a"), num(2), str("c")});
    EXPECT_THROW(array->Value(-1), OutOfBoundsException);
    EXPECT_THROW(array->Value(3), OutOfBoundsException);
    EXPECT_THROW(CFArrayExtension::CFValue(array, 3), OutOfBoundsException);
    const auto none = std::make_shared<CFArray>(nullptr, false);
    EXPECT_EQ(none->Value(5), nullptr);
    EXPECT_EQ(none->Count(), 0);
    const CFTypePtr element = CFArrayExtension::CFValue(none, 5);
    ASSERT_TRUE(element);
    EXPECT_TRUE(IsNil(element));
    EXPECT_THROW(CFArrayExtension::CFValue(CFArrayPtr(), 0), NilObjectException);

    const CFArrayPtr noClone = none->Clone();
    ASSERT_TRUE(noClone);
    EXPECT_TRUE(IsNil(noClone));
    const CFArrayPtr clone = array->Clone();
    EXPECT_TRUE(clone->Equals(array));
    EXPECT_NE(clone->Operator_Compare(array), 0);
}

TEST(CFArrayWrapper, ElementAccessors)
{
    const auto array = std::make_shared<CFArray>(std::vector<CFTypePtr>{str("a"), num(2)});
    const CFTypePtr first = CFArrayExtension::CFValue(array, 0);
    EXPECT_TRUE(dynamic_cast<CFString *>(first.get()));
    EXPECT_EQ(first->RefCount(), 2); // the array and this wrapper

    CFStringRef s = CFArrayExtension::CFStringRefValue(array, 0);
    EXPECT_EQ(s, array->Value(0));
    CFRelease(s);
    try {
        CFArrayExtension::CFStringRefValue(array, 1);
        ADD_FAILURE() << "no exception";
    } catch (const TypeMismatchException &e) {
        const QString expected =
            QStringLiteral("Value &h%1 at index 1 has unexpected type CFNumber.")
                .arg(QString::number(reinterpret_cast<quintptr>(array->Value(1)), 16).toUpper());
        EXPECT_EQ(e.Message(), expected);
    }
    // An array made with raw callbacks may hold NULL: no string, no crash.
    const void *none[] = {nullptr};
    const auto raw = std::make_shared<CFArray>(CFArrayCreate(nullptr, none, 1, nullptr), true);
    EXPECT_THROW(CFArrayExtension::CFStringRefValue(raw, 0), TypeMismatchException);
}

TEST(CFMutableArrayWrapper, AppendAndReplace)
{
    EXPECT_THROW(CFMutableArray(int64_t(-1)), OutOfBoundsException);
    const auto array = std::make_shared<CFMutableArray>(int64_t(0));
    const CFTypePtr a = str("a");
    array->Append(a);
    array->AppendPtr(kCFBooleanTrue);
    EXPECT_EQ(array->Count(), 2);
    EXPECT_EQ(a->RefCount(), 2);
    array->Value(0, num(9));
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_THROW(array->Value(2, num(1)), OutOfBoundsException);
    EXPECT_THROW(array->Value(0, nullptr), NilObjectException);
    EXPECT_THROW(array->Append(nullptr), NilObjectException);
    EXPECT_THROW(array->Append(str("")), NilObjectException);
    EXPECT_THROW(array->AppendPtr(nullptr), NilObjectException);
    EXPECT_EQ(array->Count(), 2);
    EXPECT_EQ(array->VariantValue(), QVariant(QVariantList{QVariant(9), QVariant(true)}));

    const auto none = std::make_shared<CFMutableArray>(nullptr, false);
    EXPECT_THROW(none->Value(0, num(1)), OutOfBoundsException);
    EXPECT_THROW(none->Append(num(1)), NilObjectException);

    CFMutableArray fromTexts(QStringList{QStringLiteral("x")});
    fromTexts.Append(str("y"));
    EXPECT_EQ(fromTexts.StringValues(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

TEST(CFDictionaryWrapper, FromParallelArrays)
{
    const std::vector<CFTypePtr> keys{str("r"), str("g"), str("b")};
    const std::vector<CFTypePtr> values{num(10), num(20), num(30)};
    const auto colour = std::make_shared<CFDictionary>(keys, values);
    EXPECT_EQ(colour->Count(), 3);
    EXPECT_TRUE(colour->Value(str("g"))->Equals(values[1]));
    EXPECT_TRUE(colour->HasKey(str("b")));
    EXPECT_TRUE(colour->HasValue(num(30)));
    EXPECT_FALSE(colour->HasKey(nullptr));
    EXPECT_THROW(CFDictionary(keys, std::vector<CFTypePtr>{num(1), num(2)}), OutOfBoundsException);
    EXPECT_THROW(CFDictionary(std::vector<CFTypePtr>{nullptr}, std::vector<CFTypePtr>{num(1)}),
                 NilObjectException);
    const CFDictionary empty(std::vector<CFTypePtr>{}, std::vector<CFTypePtr>{});
    EXPECT_FALSE(IsNil(&empty));
    EXPECT_EQ(empty.Count(), 0);
}

TEST(CFDictionaryWrapper, LookupAndValueOfAbsentKeys)
{
    const auto d = std::make_shared<CFDictionary>(std::vector<CFTypePtr>{str("k")},
                                                  std::vector<CFTypePtr>{str("v")});
    const CFTypePtr fallback = num(0);
    EXPECT_EQ(d->Lookup(str("absent"), fallback), fallback);
    EXPECT_EQ(d->Lookup(nullptr, fallback), fallback);
    EXPECT_EQ(d->Lookup(str(""), fallback), fallback);
    EXPECT_EQ(d->Value(str("absent")), nullptr);
    EXPECT_EQ(d->Value(nullptr), nullptr);
    EXPECT_TRUE(d->Lookup(str("k"), fallback)->Equals(str("v")));
}

TEST(CFMutableDictionaryWrapper, AssignRemoveClear)
{
    const auto d = std::make_shared<CFMutableDictionary>();
    d->Value(str("URL"), str("http://example.com/"));
    d->Value(str("n"), num(1));
    d->Value(str("n"), nullptr); // nil values change nothing
    d->Value(str("n"), str(""));
    EXPECT_EQ(d->Count(), 2);
    EXPECT_EQ(d->Value(str("n"))->VariantValue(), QVariant(1));
    d->Remove(str("absent"));
    EXPECT_EQ(d->Count(), 2);
    d->Remove(str("n"));
    EXPECT_EQ(d->Count(), 1);

    const auto copy = std::make_shared<CFMutableDictionary>(CFDictionaryPtr(d));
    copy->Value(str("extra"), num(2));
    EXPECT_EQ(d->Count(), 1);
    EXPECT_EQ(copy->Count(), 2);
    const CFDictionary frozen{CFDictionaryPtr(copy)};
    EXPECT_TRUE(frozen.Equals(copy));
    copy->Clear();
    EXPECT_EQ(copy->Count(), 0);
    EXPECT_EQ(frozen.Count(), 2);

    const CFMutableDictionary none{CFDictionaryPtr()};
    EXPECT_TRUE(IsNil(&none));
    EXPECT_EQ(none.Count(), 0);
    EXPECT_TRUE(none.Keys().empty());
}

TEST(CFCollectionWrappers, NestedValuesConvertToVariants)
{
    const auto inner = std::make_shared<CFMutableDictionary>();
    inner->Value(str("TEXT"), std::make_shared<CFData>(QByteArray("hi")));
    inner->Value(num(7), CFBoolean::GetTrue());
    const CFArray outer(
        std::vector<CFTypePtr>{inner, str("text"), CoreFoundation::CFNumber(int64_t(1) << 40)});
    const QVariantList list = outer.VariantValue().toList();
    ASSERT_EQ(list.size(), 3);
    ASSERT_TRUE(list[0].canConvert<Dictionary>());
    const Dictionary dict = list[0].value<Dictionary>();
    EXPECT_EQ(dict.Count(), 2);
    EXPECT_EQ(dict.Key(0), QVariant(QStringLiteral("TEXT")));
    EXPECT_EQ(dict.Value(QStringLiteral("TEXT")), QVariant(QByteArray("hi")));
    EXPECT_EQ(dict.Value(7), QVariant(true));
    EXPECT_EQ(list[1], QVariant(QStringLiteral("text")));
    EXPECT_EQ(list[2].typeId(), QMetaType::LongLong);
    EXPECT_EQ(list[2].toLongLong(), qlonglong(1) << 40);

    // Keys come back in insertion order as wrappers of their own class.
    const std::vector<CFTypePtr> keys = inner->Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(dynamic_cast<CFString *>(keys[0].get()));
    EXPECT_TRUE(dynamic_cast<CFNumber *>(keys[1].get()));
}

// {"update files": A_40}, A_i = [A_(i-1), A_(i-1)]: 433 bytes whose Variant
// would hold 2^40 values if shared values were converted at every place.
TEST(CFCollectionWrappers, SharedValuesConvertOnceAndShareTheirVariant)
{
    constexpr int kLevels = 40;
    const QByteArray bytes = doublingUnderKey("update files", kLevels);
    const int status = childprocess::runCapped(rlim_t(1) << 30, 30, [&] {
        QString error;
        const auto dict = std::dynamic_pointer_cast<CFDictionary>(
            CoreFoundation::NewCFPropertyListFromXML(bytes, 0, error));
        if (!dict)
            return 1;
        const QVariant value = dict->VariantValue();
        if (!value.canConvert<Dictionary>())
            return 2;
        QVariant level = value.value<Dictionary>().Value(QStringLiteral("update files"));
        for (int i = 0; i < kLevels; ++i) {
            const QVariantList pair = level.toList();
            if (pair.size() != 2 || pair[0].toList().constData() != pair[1].toList().constData())
                return 3;
            level = pair[0];
        }
        return level == QVariant(true) ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "1: not parsed, 2: no dictionary, 3: not shared, 4: wrong leaf, "
                            "-1: past a cap";
}

// A mutable array that holds itself: the inner place converts to an empty
// Variant instead of recursing for ever.
TEST(CFCollectionWrappers, ContainerInsideItselfConvertsToAnEmptyPlace)
{
    const auto array = std::make_shared<CFMutableArray>(0);
    const auto ref = static_cast<CFMutableArrayRef>(const_cast<void *>(array->Reference()));
    CFArrayAppendValue(ref, CFSTR("a"));
    CFArrayAppendValue(ref, ref);
    const QVariantList list = array->VariantValue().toList();
    CFArrayRemoveAllValues(ref); // breaks the cycle, so the array is freed
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], QVariant(QStringLiteral("a")));
    EXPECT_FALSE(list[1].isValid());
}

} // namespace

namespace {

TEST(CFMutableWrappers, ImmutableOrFullPlatformValuesRefuseChanges)
{
    const CFArray frozen(std::vector<CFTypePtr>{str("a")});
    CFMutableArray overFrozen(frozen.Reference(), false);
    EXPECT_THROW(overFrozen.Append(str("b")), RuntimeException);
    EXPECT_THROW(overFrozen.Value(0, str("b")), RuntimeException);
    CFMutableArray limited(int64_t(1));
    limited.Append(str("a"));
    EXPECT_THROW(limited.Append(str("b")), RuntimeException);

    const CFDictionary fixed(std::vector<CFTypePtr>{str("k")}, std::vector<CFTypePtr>{num(1)});
    CFMutableDictionary overFixed(fixed.Reference(), false);
    EXPECT_THROW(overFixed.Value(str("k"), num(2)), RuntimeException);
    EXPECT_THROW(overFixed.Remove(str("k")), RuntimeException);
    EXPECT_THROW(overFixed.Clear(), RuntimeException);
    EXPECT_EQ(fixed.Value(str("k"))->VariantValue(), QVariant(1));
}

} // namespace
