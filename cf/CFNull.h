#pragma once
// The platform's null object. A CFNull always presents that one object,
// whatever it holds itself.
#include "cf/CFType.h"

class CFNull;
using CFNullPtr = std::shared_ptr<CFNull>;

class CFNull : public CFType {
public:
    CFNull(CFTypeRef ref, bool owned);

    // The shared null object (kCFNull), fetched by name once.
    CFTypeRef Reference() const override { return CFNullRef(); }

    static uint32_t ClassID();
    static void RegisterWithFactory();

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }

private:
    static CFTypeRef CFNullRef();
    static CFTypeRef NewCFNullRef();
};
