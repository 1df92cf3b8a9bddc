// Fuzzes the binary property-list reader.
#include "PlistRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkPlistRoundTrip(data, size, plist::parseBinary);
}
