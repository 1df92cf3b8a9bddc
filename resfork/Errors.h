#pragma once
// The runtime errors that the resource fork layer raises: a missing object
// where one is required, and a failed file operation.
#include <stdexcept>

namespace resfork {

class NilObjectException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace resfork
