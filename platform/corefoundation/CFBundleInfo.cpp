/*
 * Reads a bundle folder's Resources/Info.plist into a dictionary the caller owns, and falls back
 * to an empty dictionary with CF-type callbacks whenever the file cannot be opened, is over 1 MiB,
 * or does not parse to a dictionary.
 */
#include "corefoundation/CFBundleInfo.h"

#include "corefoundation/CFRuntime.h"

#include "corefoundation/CFPropertyList.h"

#include <QFile>

namespace cfrt {

CFDictionaryRef readBundleInfo(const QByteArray &bundlePath)
{
    QFile file(QFile::decodeName(bundlePath + "/Resources/Info.plist"));
    if (file.open(QIODevice::ReadOnly) && file.size() <= 1024 * 1024) {
        const QByteArray bytes = file.readAll();
        const CFDataRef data =
            CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size());
        const CFPropertyListRef info =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        // A property list whose root is an array, string or other non-dictionary is released here,
        // and the empty dictionary is returned instead.
        if (cfrt::typeOf(info) == CFDictionaryGetTypeID())
            return static_cast<CFDictionaryRef>(info);
        if (info)
            CFRelease(info);
    }
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

} // namespace cfrt
