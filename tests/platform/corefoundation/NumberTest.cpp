// Numbers keep every integer whole and report lossy conversions; Booleans
// are two shared objects.
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// T is deduced from the argument, and CFNumberCreate reads the value through the address of this
// local copy. The caller owns the returned number and must CFRelease it, as each test below does.
template <class T> CFNumberRef make(CFNumberType type, T value)
{
    return CFNumberCreate(nullptr, type, &value);
}

// Each C-type alias is reported as its fixed-width canonical type. For example, long, long long
// and CFIndex all report SInt64, and CGFloat reports Float64. Type codes 0 and 17 are refused with
// null rather than given a type.
TEST(CFNumber, CanonicalTypes)
{
    const struct {
        CFNumberType created, reported;
    } cases[] = {
        {kCFNumberCharType, kCFNumberSInt8Type},      {kCFNumberShortType, kCFNumberSInt16Type},
        {kCFNumberIntType, kCFNumberSInt32Type},      {kCFNumberLongType, kCFNumberSInt64Type},
        {kCFNumberLongLongType, kCFNumberSInt64Type}, {kCFNumberCFIndexType, kCFNumberSInt64Type},
        {kCFNumberFloatType, kCFNumberFloat32Type},   {kCFNumberDoubleType, kCFNumberFloat64Type},
        {kCFNumberCGFloatType, kCFNumberFloat64Type}, {kCFNumberSInt8Type, kCFNumberSInt8Type},
    };
    for (const auto &c : cases) {
        const int64_t zero = 0; // 8 zero bytes serve every type
        CFNumberRef n = CFNumberCreate(nullptr, c.created, &zero);
        EXPECT_EQ(CFNumberGetType(n), c.reported) << c.created;
        CFRelease(n);
    }
    const int64_t any = 0;
    EXPECT_EQ(CFNumberCreate(nullptr, 0, &any), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, 17, &any), nullptr);
}

// The extremes of int64 come back unchanged, so values beyond 2^53 are kept whole and never pass
// through a double.
TEST(CFNumber, WholeSixtyFourBitValues)
{
    for (int64_t v : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                      int64_t(1) << 40, int64_t(-1)}) {
        CFNumberRef n = make(kCFNumberSInt64Type, v);
        int64_t back = 0;
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &back));
        EXPECT_EQ(back, v);
        CFRelease(n);
    }
}

// CFNumberGetValue returns whether the conversion was exact, but it writes the converted value
// either way. 300 to int8 wraps to 44 (300 - 256). int64 max to int32 keeps 32 one-bits, so it
// reads as -1. 1e30 to int64 saturates at int64 max, and NaN to int32 gives 0. 2^53+1 to float64
// rounds to 2^53.
TEST(CFNumber, ExactnessOfConversions)
{
    const struct {
        const char *name;
        CFNumberRef number;
        CFNumberType readAs;
        double expected; // the value written, read back as double
        bool exact;
    } cases[] = {
        {"int32 fits int8", make<int32_t>(kCFNumberSInt32Type, -5), kCFNumberSInt8Type, -5, true},
        {"int32 over int8", make<int32_t>(kCFNumberSInt32Type, 300), kCFNumberSInt8Type, 44, false},
        {"int64 max to int32", make(kCFNumberSInt64Type, std::numeric_limits<int64_t>::max()),
         kCFNumberSInt32Type, -1, false},
        {"1.5 to int32", make(kCFNumberFloat64Type, 1.5), kCFNumberSInt32Type, 1, false},
        {"-2.0 to int32", make(kCFNumberFloat64Type, -2.0), kCFNumberSInt32Type, -2, true},
        {"1e30 to int64", make(kCFNumberFloat64Type, 1e30), kCFNumberSInt64Type,
         double(std::numeric_limits<int64_t>::max()), false},
        {"nan to int32", make(kCFNumberFloat64Type, std::nan("")), kCFNumberSInt32Type, 0, false},
        {"0.1 to float32", make(kCFNumberFloat64Type, 0.1), kCFNumberFloat32Type, double(0.1f),
         false},
        {"1.5f to float64", make(kCFNumberFloat32Type, 1.5f), kCFNumberFloat64Type, 1.5, true},
        {"2^53+1 to float64", make<int64_t>(kCFNumberSInt64Type, (int64_t(1) << 53) + 1),
         kCFNumberFloat64Type, 9007199254740992.0, false},
        {"2^40 to float64", make<int64_t>(kCFNumberSInt64Type, int64_t(1) << 40),
         kCFNumberFloat64Type, 1099511627776.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The zero-initialised union lets a failed or narrow write still be read without garbage.
        // The switch reads only the member that matches readAs.
        union {
            int8_t i8;
            int32_t i32;
            int64_t i64;
            float f32;
            double f64;
        } out{};
        EXPECT_EQ(bool(CFNumberGetValue(c.number, c.readAs, &out)), c.exact);
        double got = 0;
        switch (c.readAs) {
        case kCFNumberSInt8Type:
            got = out.i8;
            break;
        case kCFNumberSInt32Type:
            got = out.i32;
            break;
        case kCFNumberSInt64Type:
            got = double(out.i64);
            break;
        case kCFNumberFloat32Type:
            got = out.f32;
            break;
        // Only Float64 reaches here, since the cases read as just five types.
        default:
            got = out.f64;
        }
        EXPECT_EQ(got, c.expected);
        CFRelease(c.number);
    }
}

// 2^53+1 and the double it rounds to, 2^53, are unequal, and the integer compares greater. So
// comparison across kinds does not go through double. NaN equals itself under CFEqual, unlike with
// ==.
TEST(CFNumber, CompareAcrossKinds)
{
    CFNumberRef big = make<int64_t>(kCFNumberSInt64Type, (int64_t(1) << 53) + 1);
    CFNumberRef rounded = make(kCFNumberFloat64Type, 9007199254740992.0);
    EXPECT_FALSE(CFEqual(big, rounded));
    EXPECT_EQ(CFNumberCompare(big, rounded, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(rounded, big, nullptr), kCFCompareLessThan);
    EXPECT_TRUE(CFEqual(kCFNumberNaN, kCFNumberNaN));
    EXPECT_TRUE(CFNumberIsFloatType(kCFNumberPositiveInfinity));
    EXPECT_FALSE(CFNumberIsFloatType(big));
    CFRelease(big);
    CFRelease(rounded);
}

TEST(CFBoolean, TwoSharedObjects)
{
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    // A null Boolean reads as false instead of failing.
    EXPECT_FALSE(CFBooleanGetValue(nullptr));
}

} // namespace
