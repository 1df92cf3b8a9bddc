#pragma once
// Platform error objects. Made only with the public constructor; the
// factory wraps errors as plain CFType.
#include "cf/CFType.h"

class CFError;
using CFErrorPtr = std::shared_ptr<CFError>;

class CFError : public CFType {
public:
    CFError(CFTypeRef ref, bool owned);

    // 0 or "" for a wrapper that holds NULL.
    int64_t Code() const;
    QString Description() const;
    QString Domain() const;

    // Asked of the platform on every call.
    static uint32_t ClassID();

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }
};
