#include "corefoundation/CFBundleInfo.h"

namespace cfrt {

CFDictionaryRef readBundleInfo(const QByteArray &)
{
    // Reading "Info.plist" needs the property-list parser; until it is
    // linked in, a bundle has no Info entries of its own.
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

} // namespace cfrt
