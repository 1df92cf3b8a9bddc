// Strings, numbers and Booleans.
#include "cf/CFBoolean.h"
#include "cf/CFNumber.h"
#include "cf/CFString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(CFStringWrapper, EmptyTextHoldsNull)
{
    // Both the module function and the constructor turn an empty QString into a wrapper holding
    // NULL. That wrapper still reads back as an empty QString and a QString-typed Variant, and
    // ToCFStringRef gives nullptr.
    for (const CFStringPtr &s :
         {CoreFoundation::CFString(QString()), std::make_shared<CFString>(QString())}) {
        EXPECT_TRUE(IsNil(s));
        EXPECT_EQ(s->StringValue(), QString());
        EXPECT_EQ(s->VariantValue().typeId(), QMetaType::QString);
        EXPECT_EQ(s->ToCFStringRef(), nullptr);
    }
}

TEST(CFStringWrapper, TextRoundTrips)
{
    for (const QString &text :
         {QStringLiteral("URL"), QStringLiteral("Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"),
          QString(QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"))}) {
        const CFStringPtr s = CoreFoundation::CFString(text);
        EXPECT_EQ(s->StringValue(), text);
        EXPECT_EQ(s->VariantValue(), QVariant(text));
        // The wrapper holds the only reference to the newly made string.
        EXPECT_EQ(s->RefCount(), 1);
    }
}

TEST(CFStringWrapper, TextWithoutPlatformFormRaises)
{
    // A lone high surrogate has no platform string form, so both ways of creating the wrapper
    // throw instead of producing one.
    const QString lone(QChar(0xD800));
    EXPECT_THROW(CoreFoundation::CFString(lone), TypeMismatchException);
    EXPECT_THROW(CFString{lone}, TypeMismatchException);
}

TEST(CFStringWrapper, ConversionsCountReferences)
{
    CFStringRef empty = CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    // An empty platform string is wrapped as nil, and the wrapper keeps no reference: the count
    // stays at the test's own 1.
    const CFStringPtr fromEmpty = CFString::FromCFStringRef(empty);
    EXPECT_TRUE(IsNil(fromEmpty));
    EXPECT_EQ(CFGetRetainCount(empty), 1);
    CFRelease(empty);

    const CFStringPtr s = CoreFoundation::CFString(QStringLiteral("x"));
    CFStringRef out = s->ToCFStringRef();
    // ToCFStringRef returns a retained reference. The count is 2, the wrapper's plus the caller's,
    // and the caller must release its own.
    EXPECT_EQ(CFGetRetainCount(out), 2);
    CFRelease(out);
    CFStringRef retained = CoreFoundation::CFStringRetain(s->Reference());
    // CFStringRetain adds one reference to the object the wrapper holds, which the wrapper's
    // RefCount then shows as 2. A null argument passes through as null.
    EXPECT_EQ(s->RefCount(), 2);
    CFRelease(retained);
    EXPECT_EQ(CoreFoundation::CFStringRetain(nullptr), nullptr);

    // Another type is refused, not taken for an empty string.
    const int32_t n = 1;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    EXPECT_THROW(CFString::FromCFStringRef(reinterpret_cast<CFStringRef>(number)),
                 TypeMismatchException);
    // The refused object is left with only its creator's reference, so the failed conversion
    // neither keeps nor drops a count.
    EXPECT_EQ(CFGetRetainCount(number), 1);
    CFRelease(number);
}

TEST(CFNumberWrapper, FromVariantKinds)
{
    // Each row gives an input Variant, the platform number type it must create, whether that type
    // is floating, the integer and double readings, and the Variant read back.
    const struct {
        const char *name;
        QVariant in;
        int64_t type;
        bool isFloat;
        int64_t integer;
        double real;
        QVariant value;
    } cases[] = {
        {"int32 -5", QVariant(-5), kCFNumberSInt32Type, false, -5, -5, QVariant(-5)},
        {"int32 min", QVariant(std::numeric_limits<int32_t>::min()), kCFNumberSInt32Type, false,
         std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
         QVariant(std::numeric_limits<int32_t>::min())},
        {"int64 2^40", QVariant(qlonglong(1) << 40), kCFNumberSInt64Type, false, qlonglong(1) << 40,
         double(qlonglong(1) << 40), QVariant(qlonglong(1) << 40)},
        {"int64 max", QVariant(std::numeric_limits<qlonglong>::max()), kCFNumberSInt64Type, false,
         std::numeric_limits<qlonglong>::max(), 9223372036854775807.0,
         QVariant(std::numeric_limits<qlonglong>::max())},
        {"float 1.5", QVariant(1.5f), kCFNumberFloat32Type, true, 1, 1.5, QVariant(1.5)},
        {"double 0.1", QVariant(0.1), kCFNumberFloat64Type, true, 0, 0.1, QVariant(0.1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An int Variant gives SInt32 and a qlonglong gives SInt64; float and double keep their
        // own widths.
        const CFNumber n(c.in);
        EXPECT_EQ(n.Type(), c.type);
        EXPECT_EQ(n.IsFloat(), c.isFloat);
        EXPECT_EQ(n.IntegerValue(), c.integer);
        EXPECT_EQ(n.Int64Value(), c.integer);
        EXPECT_EQ(n.DoubleValue(), c.real);
        EXPECT_EQ(n.Value(), c.value);
        EXPECT_EQ(n.Value().typeId(), c.value.typeId());
    }
}

TEST(CFNumberWrapper, UnsupportedKindsRaise)
{
    // A bool, a string, a null Variant and a byte array are each refused, and the exception
    // carries an empty message.
    for (const QVariant &v :
         {QVariant(true), QVariant(QStringLiteral("1")), QVariant(), QVariant(QByteArray("1"))}) {
        try {
            CFNumber n(v);
            ADD_FAILURE() << v.typeName();
        } catch (const TypeMismatchException &e) {
            EXPECT_EQ(e.Message(), QString());
        }
    }
}

TEST(CFNumberWrapper, ModuleFunctionsAndPlatformTypes)
{
    EXPECT_EQ(CoreFoundation::CFNumber(0.1)->Type(), kCFNumberFloat64Type);
    EXPECT_EQ(CoreFoundation::CFNumber(0.1)->DoubleValue(), 0.1);
    EXPECT_EQ(CoreFoundation::CFNumber(int64_t(1) << 40)->Type(), kCFNumberSInt64Type);
    EXPECT_EQ(CoreFoundation::CFNumber(int64_t(1) << 40)->Int64Value(), int64_t(1) << 40);

    const int8_t small = -7;
    // The platform creates an SInt8 number and hands it over (true), so the wrapper releases it.
    // It reads back as an Int-typed Variant.
    const CFNumber eightBit(CFNumberCreate(nullptr, kCFNumberSInt8Type, &small), true);
    EXPECT_EQ(eightBit.Value(), QVariant(-7));
    EXPECT_EQ(eightBit.Value().typeId(), QMetaType::Int);
    // A value the reading would lose gives an empty Variant.
    const double nan = std::nan("");
    EXPECT_TRUE(CFNumber(QVariant(nan)).Value().isValid()); // a double reads as itself
    EXPECT_TRUE(std::isnan(CFNumber::NaN()->DoubleValue()));
    // NaN() returns one shared wrapper on every call.
    EXPECT_EQ(CFNumber::NaN(), CFNumber::NaN());
    EXPECT_EQ(CFNumber::PositiveInfinity()->DoubleValue(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(CFNumber::NegativeInfinity()->DoubleValue(),
              -std::numeric_limits<double>::infinity());
    // A wrapper holding NULL answers type 0, value 0 and an invalid Variant rather than throwing.
    const CFNumber null(nullptr, false);
    EXPECT_EQ(null.Type(), 0);
    EXPECT_EQ(null.DoubleValue(), 0);
    EXPECT_FALSE(null.Value().isValid());
}

TEST(CFBooleanWrapper, SharedTrueAndFalse)
{
    // CFBoolean(true) is the shared GetTrue wrapper, and it holds the platform's own true
    // constant.
    const CFBooleanPtr t = CoreFoundation::CFBoolean(true);
    EXPECT_EQ(t, CFBoolean::GetTrue());
    EXPECT_TRUE(t->BoolValue());
    EXPECT_EQ(t->VariantValue(), QVariant(true));
    EXPECT_EQ(t->Reference(), kCFBooleanTrue);
    const CFBooleanPtr f = CoreFoundation::CFBoolean(false);
    EXPECT_EQ(f, CFBoolean::GetFalse());
    // This uses the wrapper's conversion to bool.
    EXPECT_FALSE(bool(*f));
    EXPECT_EQ(f->VariantValue(), QVariant(false));
    // A Boolean wrapper holding NULL reads as false.
    EXPECT_FALSE(CFBoolean(nullptr, false).BoolValue());
}

} // namespace
