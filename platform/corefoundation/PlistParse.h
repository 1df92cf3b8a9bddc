#pragma once
// The one way a property list is read from bytes, for every reader of the
// library (property lists made from data or streams, and the preferences),
// so that each input meets the same limits whoever reads it.
#include "corefoundation/PlistNode.h"

namespace plist {

// The root value, binary or XML as the first bytes tell; nil with a message
// in *error for a list that is malformed or passes the readers' limits. The
// objects made are charged to `budget`; without one, to the budget for the
// input's size.
NodePtr parse(const QByteArray &bytes, QString *error, MemoryBudget &budget);
NodePtr parse(const QByteArray &bytes, QString *error);

} // namespace plist
