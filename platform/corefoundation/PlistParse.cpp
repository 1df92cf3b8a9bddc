/*
 * Chooses the binary or the XML reader by looksBinary on the bytes; the two-argument form gives
 * the reader a budget sized by memoryBudget from the input length.
 */
#include "corefoundation/PlistParse.h"

#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"

namespace plist {

NodePtr parse(const QByteArray &bytes, QString *error, MemoryBudget &budget)
{
    return looksBinary(bytes) ? parseBinary(bytes, error, budget) : parseXml(bytes, error, budget);
}

NodePtr parse(const QByteArray &bytes, QString *error)
{
    MemoryBudget budget(memoryBudget(uint64_t(bytes.size())));
    return parse(bytes, error, budget);
}

} // namespace plist
