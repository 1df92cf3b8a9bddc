#pragma once
// The runtime errors that the resource fork layer raises: a missing object
// where one is required (the framework's NilObjectException), and a failed
// file operation.
#include "framework/Exceptions.h"

namespace resfork {

using ::NilObjectException;

class IOException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

} // namespace resfork
