#pragma once
// The binary property-list format "bplist00": a header, the objects, a
// table of object offsets and a 32-byte trailer. Read and written here by
// hand: every offset, count and reference is checked against the buffer,
// reference cycles and excessive nesting are refused, strings keep NUL
// characters and numbers never pass through the locale.
#include "corefoundation/PlistNode.h"

namespace plist {

// True when the bytes start with the binary magic "bplist00".
bool looksBinary(const QByteArray &bytes);

// The root value, or nil with a message in *error naming what was wrong.
// The objects made are charged to `budget`; without one, to the budget for
// the input's size.
NodePtr parseBinary(const QByteArray &bytes, QString *error, MemoryBudget &budget);
NodePtr parseBinary(const QByteArray &bytes, QString *error);

// The encoded list; empty with a message in *error when the tree is too deep
// or too large. Equal scalars are stored once; shared containers once.
QByteArray writeBinary(const NodePtr &root, QString *error);

} // namespace plist
