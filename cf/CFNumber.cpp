/*
 * Converts between Variants and platform numbers. The Variant constructor picks the platform
 * number type from the Variant's kind, and the getters read values back through the read helper.
 * Value picks a 32-bit, 64-bit or floating reading from the stored number type and turns a lossy
 * reading into an empty Variant. The special numbers are looked up by constant name in the Carbon
 * bundle and kept in shared static wrappers that do not own them.
 */
#include "cf/CFNumber.h"

#include "cf/CFBundle.h"

namespace {

CFNumberRef numberRef(const CFType &wrapper)
{
    return static_cast<CFNumberRef>(wrapper.Reference());
}

// The number read as type into an 8-byte buffer; ok tells whether the
// platform read it without loss.
template <class T> T read(const CFType &wrapper, CFNumberType type, bool *ok = nullptr)
{
    // Zero-initialised, so a wrapper of NULL answers 0; when the platform reports a lossy
    // conversion, the converted value is still returned with ok false.
    T value{};
    const bool exact = wrapper.Reference() && CFNumberGetValue(numberRef(wrapper), type, &value);
    if (ok)
        *ok = exact;
    return value;
}

} // namespace

CFNumber::CFNumber(const QVariant &value)
{
    CFNumberRef number = nullptr;
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double v = value.toDouble();
        number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        break;
    }
    case QMetaType::Float: {
        // The Variant is read as double and narrowed back to the 32 bits a Float Variant holds.
        const auto v = static_cast<float>(value.toDouble());
        number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &v);
        break;
    }
    case QMetaType::Int: {
        const int32_t v = value.toInt();
        number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
        break;
    }
    case QMetaType::LongLong: {
        const int64_t v = value.toLongLong();
        number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        break;
    }
    default:
        // Thrown before Constructor, so no platform number is made for Bool, UInt or other kinds.
        throw TypeMismatchException();
    }
    Constructor(number, true);
}

CFNumber::CFNumber(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFNumberPtr CFNumber::SpecialValue(const QString &constantName)
{
    const void *address = Carbon::Bundle()->DataPointerNotRetained(constantName);
    if (!address)
        return nullptr;
    // The constant's address is dereferenced to reach the number itself; owned is false because
    // this wrapper must not release the constant.
    return std::make_shared<CFNumber>(*static_cast<const CFNumberRef *>(address), false);
}

CFNumberPtr CFNumber::NaN()
{
    // Made on the first call; a missing constant caches nil for the rest of the process.
    static const CFNumberPtr value = SpecialValue(QStringLiteral("kCFNumberNaN"));
    return value;
}

CFNumberPtr CFNumber::NegativeInfinity()
{
    static const CFNumberPtr value = SpecialValue(QStringLiteral("kCFNumberNegativeInfinity"));
    return value;
}

CFNumberPtr CFNumber::PositiveInfinity()
{
    static const CFNumberPtr value = SpecialValue(QStringLiteral("kCFNumberPositiveInfinity"));
    return value;
}

double CFNumber::DoubleValue() const
{
    return read<double>(*this, kCFNumberFloat64Type);
}

int64_t CFNumber::Int64Value() const
{
    return read<int64_t>(*this, kCFNumberSInt64Type);
}

int64_t CFNumber::IntegerValue() const
{
    return read<int64_t>(*this, kCFNumberSInt64Type);
}

bool CFNumber::IsFloat() const
{
    return Reference() && CFNumberIsFloatType(numberRef(*this));
}

int64_t CFNumber::Type() const
{
    return Reference() ? CFNumberGetType(numberRef(*this)) : 0;
}

QVariant CFNumber::Value() const
{
    if (!Reference())
        return QVariant();
    bool ok = false;
    switch (Type()) {
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        // Both float types are read as 32-bit and widened to double, so 1.5f comes back as the
        // double 1.5.
        const auto v = read<float>(*this, kCFNumberFloat32Type, &ok);
        return ok ? QVariant(static_cast<double>(v)) : QVariant();
    }
    case kCFNumberSInt8Type:
    case kCFNumberSInt16Type:
    case kCFNumberSInt32Type:
    case kCFNumberCharType:
    case kCFNumberShortType:
    case kCFNumberIntType: {
        // The 8-, 16- and 32-bit integer types all fit a 32-bit read; e.g. an SInt8 of -3 comes
        // back as the int -3.
        const auto v = read<int32_t>(*this, kCFNumberSInt32Type, &ok);
        return ok ? QVariant(v) : QVariant();
    }
    // The 64-bit types, long and index types included, read back whole.
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType: {
        const auto v = read<int64_t>(*this, kCFNumberSInt64Type, &ok);
        return ok ? QVariant(static_cast<qlonglong>(v)) : QVariant();
    }
    default: {
        // Every other type, such as the 64-bit float types, is read as double; ok is false when a
        // double cannot hold it exactly.
        const auto v = read<double>(*this, kCFNumberFloat64Type, &ok);
        return ok ? QVariant(v) : QVariant();
    }
    }
}

uint32_t CFNumber::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFNumberGetTypeID());
    return id;
}

void CFNumber::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFNumber>(ref, true); });
}

namespace CoreFoundation {

CFNumberPtr CFNumber(double value)
{
    // QVariant(double) takes the Double case of the constructor, giving a 64-bit float.
    return std::make_shared<::CFNumber>(QVariant(value));
}

CFNumberPtr CFNumber(int64_t value)
{
    // The cast to qlonglong makes the Variant a LongLong, so the constructor makes a 64-bit
    // integer.
    return std::make_shared<::CFNumber>(QVariant(static_cast<qlonglong>(value)));
}

} // namespace CoreFoundation
