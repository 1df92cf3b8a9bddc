#pragma once
// A CF object that a test owns: released when the test leaves its scope.
#include "corefoundation/CoreFoundation.h"

struct Owned {
    CFTypeRef ref;
    explicit Owned(CFTypeRef r) : ref(r) {}
    ~Owned()
    {
        if (ref)
            CFRelease(ref);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};
