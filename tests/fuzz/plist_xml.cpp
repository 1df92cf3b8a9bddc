// Fuzzes the XML property-list reader: any input is parsed without a crash, and
// whatever it accepts survives a binary write and read unchanged.
#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const plist::NodePtr root = plist::parseXml(bytes, &error);
    if (!root)
        return 0;
    const QByteArray written = plist::writeBinary(root, &error);
    if (written.isEmpty() || !plist::deepEqual(root, plist::parseBinary(written, &error)))
        std::abort();
    return 0;
}
