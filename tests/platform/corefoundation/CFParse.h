#pragma once
// Parses property-list bytes through the CF call, as the program does.
#include "CFOwned.h"
#include "CFTestText.h"

// The value (owned by the caller), or NULL with the error's description in
// *message.
inline CFPropertyListRef parsePlist(const QByteArray &bytes, CFOptionFlags mutability,
                                    QString *message)
{
    const Owned data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size()));
    CFErrorRef error = nullptr;
    const CFPropertyListRef value = CFPropertyListCreateWithData(
        nullptr, static_cast<CFDataRef>(data.ref), mutability, nullptr, &error);
    if (error) {
        const Owned description(CFErrorCopyDescription(error));
        *message = cfText(static_cast<CFStringRef>(description.ref));
        CFRelease(error);
    }
    return value;
}
