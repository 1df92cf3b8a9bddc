// Fuzzes string creation from bytes in every encoding: any input either is
// refused or gives a string whose bytes in the same encoding are the input
// again (Mac Roman and Latin-1 accept every byte, so they always round-trip).
#include "corefoundation/CoreFoundation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void roundTrip(const uint8_t *data, size_t size, CFStringEncoding encoding, bool mustAccept)
{
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, data, static_cast<CFIndex>(size), encoding, false);
    if (!s) {
        if (mustAccept)
            std::abort();
        return;
    }
    const CFIndex length = CFStringGetLength(s);
    CFIndex needed = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), encoding, 0, false, nullptr, 0, &needed);
    std::vector<UInt8> out(static_cast<size_t>(needed) + 1);
    CFIndex used = 0;
    const CFIndex converted =
        CFStringGetBytes(s, CFRangeMake(0, length), encoding, 0, false, out.data(), needed, &used);
    if (converted != length || used != static_cast<CFIndex>(size) ||
        (size && std::memcmp(out.data(), data, size) != 0))
        std::abort();
    CFRelease(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    roundTrip(data, size, kCFStringEncodingUTF8, false);
    roundTrip(data, size, kCFStringEncodingMacRoman, true);
    roundTrip(data, size, kCFStringEncodingISOLatin1, true);
    roundTrip(data, size, kCFStringEncodingASCII, false);
    roundTrip(data, size, kCFStringEncodingUTF16BE, false);
    roundTrip(data, size, kCFStringEncodingUTF16LE, false);
    return 0;
}
