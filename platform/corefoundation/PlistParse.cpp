#include "corefoundation/PlistParse.h"

#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"

namespace plist {

NodePtr parse(const QByteArray &bytes, QString *error)
{
    return looksBinary(bytes) ? parseBinary(bytes, error) : parseXml(bytes, error);
}

} // namespace plist
