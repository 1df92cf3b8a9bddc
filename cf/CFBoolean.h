#pragma once
// The platform's two Boolean objects. The process has one True and one
// False wrapper; the factory hands out those two for every Boolean.
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

class CFBoolean;
using CFBooleanPtr = std::shared_ptr<CFBoolean>;

class CFBoolean : public CFType, public CFPropertyList {
public:
    CFBoolean(CFTypeRef ref, bool owned);

    static CFBooleanPtr GetTrue();
    static CFBooleanPtr GetFalse();

    // The conversion to Boolean; false for NULL.
    bool BoolValue() const;
    explicit operator bool() const { return BoolValue(); }

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    QVariant VariantValue() const override { return QVariant(BoolValue()); }

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }

private:
    // A new wrapper of the named platform constant (NULL when not found).
    static CFBooleanPtr Get(bool value);
};

namespace CoreFoundation {
// The shared True or False wrapper.
CFBooleanPtr CFBoolean(bool value);
} // namespace CoreFoundation
