/*
 * Implements CFNumber and CFBoolean. A number keeps one of six canonical types and stores its
 * value as either an int64 or a double. CFNumberCreate maps the caller's type to its canonical
 * one, and CFNumberGetValue converts back to any requested width while reporting whether the value
 * survived unchanged. Comparison, equality and hashing go through compareValues and exactWhole, so
 * an integer and a double of the same value are equal and hash alike. The two booleans and the NaN
 * and infinity numbers are immortal objects made when the globals are initialized.
 */
#include "corefoundation/CFNumber.h"

#include "corefoundation/CFRuntime.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// 2^63 as a double: the first double above every int64 value.
constexpr double kTwoTo63 = 9223372036854775808.0;

struct Number : cfrt::Object {
    Number(CFNumberType canonical, int64_t whole, double real)
        : Object(CFNumberGetTypeID()), canonical(canonical), whole(whole), real(real)
    {
    }
    bool isFloat() const
    {
        return canonical == kCFNumberFloat32Type || canonical == kCFNumberFloat64Type;
    }
    bool equal(const Object &other) const override;
    CFHashCode hash() const override;
    QString description() const override;

    // Always a type returned by canonicalType, never an alias such as kCFNumberIntType.
    CFNumberType canonical;
    int64_t whole; // integer types
    double real;   // float types
};

// The whole number a double stands for exactly, if any.
std::optional<int64_t> exactWhole(double d)
{
    // The negated range test also rejects NaN. For example, 3.0 gives 3, while 3.5 and 2^63 give
    // nothing.
    if (!(d >= -kTwoTo63 && d < kTwoTo63) || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<int64_t>(d);
}

int compareValues(const Number &a, const Number &b)
{
    if (!a.isFloat() && !b.isFloat())
        return a.whole < b.whole ? -1 : (a.whole > b.whole ? 1 : 0);
    if (a.isFloat() && b.isFloat()) {
        // NaN equals NaN and sorts below every other float, so the order stays total.
        if (std::isnan(a.real) || std::isnan(b.real))
            return std::isnan(a.real) == std::isnan(b.real) ? 0 : (std::isnan(a.real) ? -1 : 1);
        return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    }
    // One of each: compare without rounding the integer.
    const bool aFloat = a.isFloat();
    // Converting the integer to double could round it. As doubles, 2^53 + 1 would equal 2^53, but
    // here trunc(2^53) differs from the integer 2^53 + 1, giving -1.
    const double d = aFloat ? a.real : b.real;
    const int64_t i = aFloat ? b.whole : a.whole;
    int order; // d against i
    // NaN is placed below any integer, matching its place among floats.
    if (std::isnan(d))
        order = -1;
    else if (d >= kTwoTo63)
        order = 1;
    else if (d < -kTwoTo63)
        order = -1;
    else {
        // Within range, the truncated double fits in int64 exactly and the fraction breaks ties.
        // For example, 2.5 against 2 gives 1, and -2.5 against -2 gives -1.
        const double t = std::trunc(d);
        const auto ti = static_cast<int64_t>(t);
        if (ti != i)
            order = ti < i ? -1 : 1;
        else
            order = d > t ? 1 : (d < t ? -1 : 0);
    }
    // order is taken from the double's side, so it flips when the double is b.
    return aFloat ? order : -order;
}

bool Number::equal(const Object &other) const
{
    return compareValues(*this, static_cast<const Number &>(other)) == 0;
}

CFHashCode Number::hash() const
{
    if (!isFloat())
        return qHash(static_cast<qint64>(whole), processHashSeed());
    // Every NaN gets the same fixed hash, since all NaNs compare equal.
    if (std::isnan(real))
        return 0x7FF8;
    // Equal values of both kinds hash alike.
    if (const std::optional<int64_t> w = exactWhole(real))
        return qHash(static_cast<qint64>(*w), processHashSeed());
    return qHash(real, processHashSeed());
}

QString Number::description() const
{
    return isFloat() ? QString::number(real, 'g', 17) : QString::number(whole);
}

// Folds each C-type alias onto a sized type. 0 marks an unknown type, which CFNumberCreate and
// CFNumberGetValue treat as failure.
CFNumberType canonicalType(CFNumberType type)
{
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        return 0;
    }
}

template <class T> T load(const void *p)
{
    // memcpy reads the value without requiring the pointer to be aligned for T.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T> void store(void *p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// An integer of the target width from a number; exact tells whether it
// holds the value unchanged.
template <class T> T toInteger(const Number &n, bool &exact)
{
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    // For example, converting whole 300 to int8 is inexact and yields 44.
    if (!n.isFloat()) {
        exact = n.whole >= lo && n.whole <= hi;
        return static_cast<T>(n.whole); // keeps the low bits when out of range
    }
    if (std::isnan(n.real)) {
        exact = false;
        return 0;
    }
    // Floats truncate toward zero and saturate: 3.7 gives 3, marked inexact, and -200.0 as int8
    // gives -128.
    const double t = std::trunc(n.real);
    exact = t == n.real;
    if (t < static_cast<double>(lo)) {
        exact = false;
        return lo;
    }
    // hi + 1 is exact for every width (2^63 for int64).
    if (t >= static_cast<double>(hi) + 1.0) {
        exact = false;
        return hi;
    }
    return static_cast<T>(t);
}

Number *numberOf(CFNumberRef ref)
{
    return cfrt::cast<Number>(ref, CFNumberGetTypeID());
}

struct BooleanObject : cfrt::Object {
    // Only the two immortal instances below are ever made.
    explicit BooleanObject(bool value) : Object(CFBooleanGetTypeID()), value(value) {}
    bool equal(const Object &other) const override
    {
        return value == static_cast<const BooleanObject &>(other).value;
    }
    CFHashCode hash() const override { return value ? 1 : 0; }
    QString description() const override
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
    const bool value;
};

CFNumberRef immortalReal(double value)
{
    return cfrt::toRef<CFNumberRef>(cfrt::makeImmortal(new Number(kCFNumberFloat64Type, 0, value)));
}

} // namespace

CFTypeID CFBooleanGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFBoolean");
    return id;
}

const CFBooleanRef kCFBooleanTrue =
    cfrt::toRef<CFBooleanRef>(cfrt::makeImmortal(new BooleanObject(true)));
const CFBooleanRef kCFBooleanFalse =
    cfrt::toRef<CFBooleanRef>(cfrt::makeImmortal(new BooleanObject(false)));

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const auto *b = cfrt::cast<BooleanObject>(boolean, CFBooleanGetTypeID());
    return b && b->value;
}

CFTypeID CFNumberGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFNumber");
    return id;
}

const CFNumberRef kCFNumberNaN = immortalReal(std::numeric_limits<double>::quiet_NaN());
const CFNumberRef kCFNumberNegativeInfinity =
    immortalReal(-std::numeric_limits<double>::infinity());
const CFNumberRef kCFNumberPositiveInfinity = immortalReal(std::numeric_limits<double>::infinity());

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr)
{
    // Unknown types and a null pointer give NULL. The value is read at the canonical width, so
    // kCFNumberIntType reads four bytes.
    const CFNumberType canonical = canonicalType(theType);
    if (!canonical || !valuePtr)
        return nullptr;
    int64_t whole = 0;
    double real = 0;
    switch (canonical) {
    case kCFNumberSInt8Type:
        whole = load<int8_t>(valuePtr);
        break;
    case kCFNumberSInt16Type:
        whole = load<int16_t>(valuePtr);
        break;
    case kCFNumberSInt32Type:
        whole = load<int32_t>(valuePtr);
        break;
    case kCFNumberSInt64Type:
        whole = load<int64_t>(valuePtr);
        break;
    case kCFNumberFloat32Type:
        real = load<float>(valuePtr);
        break;
    default:
        real = load<double>(valuePtr);
        break;
    }
    return cfrt::toRef<CFNumberRef>(cfrt::create<Number>(canonical, whole, real));
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    const Number *n = numberOf(number);
    return n ? n->canonical : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number)
{
    // Sizes follow the canonical type, so a number made with kCFNumberCharType reports 1 and a
    // non-number reports 0.
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberFloat64Type:
        return 8;
    default:
        return 0;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const Number *n = numberOf(number);
    return n && n->isFloat();
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr)
{
    const Number *n = numberOf(number);
    const CFNumberType target = canonicalType(theType);
    if (!n || !target || !valuePtr)
        return false;
    // exact starts true and each branch may clear it; the converted value is stored even when
    // false is returned.
    bool exact = true;
    switch (target) {
    case kCFNumberSInt8Type:
        store(valuePtr, toInteger<int8_t>(*n, exact));
        break;
    case kCFNumberSInt16Type:
        store(valuePtr, toInteger<int16_t>(*n, exact));
        break;
    case kCFNumberSInt32Type:
        store(valuePtr, toInteger<int32_t>(*n, exact));
        break;
    case kCFNumberSInt64Type:
        store(valuePtr, toInteger<int64_t>(*n, exact));
        break;
    case kCFNumberFloat32Type: {
        const double source = n->isFloat() ? n->real : static_cast<double>(n->whole);
        const auto narrowed = static_cast<float>(source);
        // A float source is exact when narrowing keeps it, with NaN counted as exact. An integer
        // source must round-trip, so 16777217 stored as 16777216.0f is inexact.
        if (n->isFloat())
            exact = std::isnan(source) || static_cast<double>(narrowed) == source;
        else
            exact = exactWhole(narrowed) == n->whole;
        store(valuePtr, narrowed);
        break;
    }
    default: {
        const double value = n->isFloat() ? n->real : static_cast<double>(n->whole);
        // Every float value fits in a double, but integers beyond 2^53 may round; 2^53 + 1 is
        // reported inexact.
        exact = n->isFloat() || exactWhole(value) == n->whole;
        store(valuePtr, value);
        break;
    }
    }
    return exact;
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *)
{
    const Number *a = numberOf(number);
    const Number *b = numberOf(otherNumber);
    // Non-numbers compare as equal rather than failing.
    if (!a || !b)
        return kCFCompareEqualTo;
    const int order = compareValues(*a, *b);
    return order < 0 ? kCFCompareLessThan : (order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

uint64_t cfrt::numberCost()
{
    return sizeof(Number) + kHeapOverhead;
}
