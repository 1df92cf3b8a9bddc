#pragma once
// Conversion between CF objects and the plain property-list tree of the
// codecs, for the library's own sources. Both directions walk with explicit
// stacks, so a list of any depth takes no stack, and both visit a value that
// many places share once.
#include "corefoundation/CFBase.h"
#include "corefoundation/PlistNode.h"

namespace cfrt {

// The tree of a CF property list; nil with a message for a value of another
// type, a non-string key, a cycle or excessive nesting. Values shared in the
// CF list are shared in the tree, and strings and data share their bytes.
plist::NodePtr toNode(CFTypeRef value, QString *error);

// A new CF object (owned by the caller), or NULL with a message in *error
// when the objects would take more than `budget` has left (each charged
// what it takes, see cfrt::arrayCost and the others; leaves that share the
// tree's bytes count as objects only) or too many objects. The budget is the
// parse's own, which the tree was charged to: the objects get what the tree
// left. Immutable results share every object that the tree shares, leaves
// included; mutable containers and leaves are built apart at every place.
CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability,
                   plist::MemoryBudget &budget, QString *error);
// The same with a budget of the tree's own shared size.
CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability);

} // namespace cfrt
