#pragma once
// Conversion between CF objects and the plain property-list tree of the
// codecs, for the library's own sources.
#include "corefoundation/CFBase.h"
#include "corefoundation/PlistNode.h"

namespace cfrt {

// The tree of a CF property list; nil with a message for a value of another
// type, a non-string key, a cycle or excessive nesting.
plist::NodePtr toNode(CFTypeRef value, QString *error);
// A new CF object (owned by the caller). Immutable results share objects
// that the tree shares; mutable ones are built apart.
CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability);

} // namespace cfrt
