#pragma once
// Marks the wrappers whose values can stand in a property list.
#include "corefoundation/CFBase.h"

#include <memory>

class CFPropertyList {
public:
    virtual ~CFPropertyList() = default;
    // The raw reference, without adding a count.
    virtual CFTypeRef Reference() const = 0;
};

using CFPropertyListPtr = std::shared_ptr<CFPropertyList>;
