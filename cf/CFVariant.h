#pragma once
// CoreFoundation values as the framework's dynamic values (Variant): arrays
// become lists, dictionaries the framework's Dictionary, every other value
// what its wrapper's VariantValue gives.
#include "corefoundation/CoreFoundation.h"

#include <QVariant>

namespace cfvariant {

// The Variant of value. A value that many places share is converted once
// and its Variant is shared there (copies of a Variant share their
// contents), so a list that refers to one container from everywhere costs
// what its distinct objects cost; nesting of any depth takes no stack. A
// container met again inside itself gives an empty Variant there.
QVariant of(CFTypeRef value);

} // namespace cfvariant
