#pragma once
// Platform numbers. A Variant becomes a number of its own kind: 32-bit and
// 64-bit integers, 32-bit and 64-bit floats; every other kind is refused.
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

class CFNumber;
using CFNumberPtr = std::shared_ptr<CFNumber>;

class CFNumber : public CFType, public CFPropertyList {
public:
    // TypeMismatchException (empty message) for an unsupported kind.
    explicit CFNumber(const QVariant &value);
    CFNumber(CFTypeRef ref, bool owned);

    // The shared wrappers of the platform's special numbers (nil when the
    // constant is not found), made on first use.
    static CFNumberPtr NaN();
    static CFNumberPtr NegativeInfinity();
    static CFNumberPtr PositiveInfinity();

    // Each getter gives the platform's conversion (also when it lost range
    // or precision) and 0 for NULL.
    double DoubleValue() const;
    int64_t Int64Value() const;
    // Read as a 64-bit integer, so 64-bit values come back whole.
    int64_t IntegerValue() const;
    bool IsFloat() const;
    // The platform's number type; 0 for NULL.
    int64_t Type() const;
    // 32-bit integer, 64-bit integer or double Variant by the number's type;
    // empty for NULL or when the reading would lose range or precision.
    QVariant Value() const;

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    QVariant VariantValue() const override { return Value(); }

protected:
    CFNumber() = default;
    uint32_t ClassIDEvent() const override { return ClassID(); }

private:
    static CFNumberPtr SpecialValue(const QString &constantName);
};

namespace CoreFoundation {
// A new number of type kCFNumberFloat64Type.
CFNumberPtr CFNumber(double value);
// A new number of type kCFNumberSInt64Type.
CFNumberPtr CFNumber(int64_t value);
} // namespace CoreFoundation
