// Fuzzes the XML property-list reader.
#include "PlistRoundTrip.h"
#include "corefoundation/PlistXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkPlistRoundTrip(data, size, plist::parseXml);
}
