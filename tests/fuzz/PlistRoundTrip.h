#pragma once
// The round trip shared by the property-list fuzz targets.
#include "corefoundation/CFRuntime.h"
#include "corefoundation/CoreFoundation.h"
#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistBridge.h"

#include <cstdint>
#include <cstdlib>

using PlistParser = plist::NodePtr (*)(const QByteArray &, QString *);

// NULL reaching the object calls stops the run, as on the real platform.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TARVELO_CF_STRICT", "1", 1);
    return 0;
}

// Any input is parsed without a crash; whatever the parser accepts survives
// a binary write and read unchanged, both as plain values and through the
// CF objects. Objects that overlap in the input are distinct values, so
// their written form may pass the readers' input limit; only what fits is
// read back.
inline int checkPlistRoundTrip(const uint8_t *data, size_t size, PlistParser parse)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const plist::NodePtr root = parse(bytes, &error);
    if (!root)
        return 0;
    const QByteArray written = plist::writeBinary(root, &error);
    if (written.isEmpty())
        std::abort();
    const bool readable = written.size() <= plist::kMaxInputBytes;
    if (readable && !plist::deepEqual(root, plist::parseBinary(written, &error)))
        std::abort();

    const CFDataRef input = CFDataCreate(nullptr, data, CFIndex(size));
    CFErrorRef parseError = nullptr;
    const CFPropertyListRef value = CFPropertyListCreateWithData(
        nullptr, input, kCFPropertyListImmutable, nullptr, &parseError);
    CFRelease(input);
    if (!value) {
        // The plain parse accepted it: only the objects made from the tree,
        // which draw on the same budget, may be refused, for that budget.
        const CFStringRef description = CFErrorCopyDescription(parseError);
        const bool overBudget = cfrt::stringText(description) == QLatin1String(plist::kOverBudget);
        CFRelease(description);
        CFRelease(parseError);
        if (!overBudget)
            std::abort();
        return 0;
    }
    const CFDataRef encoded =
        CFPropertyListCreateData(nullptr, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (!encoded)
        std::abort();
    const CFPropertyListRef again =
        CFDataGetLength(encoded) <= plist::kMaxInputBytes
            ? CFPropertyListCreateWithData(nullptr, encoded, kCFPropertyListImmutable, nullptr,
                                           nullptr)
            : CFRetain(value);
    if (!again || !plist::deepEqual(root, cfrt::toNode(again, &error)) || !CFEqual(value, again))
        std::abort();
    // Comparing and describing stay bounded however much the list shares.
    const CFStringRef description = CFCopyDescription(value);
    if (CFStringGetLength(description) > cfrt::kDescriptionLimit + 3)
        std::abort();
    CFRelease(description);
    // Mutable results copy what the list shares, within a memory budget:
    // they may be refused, but equal the immutable result when made. The
    // budget has the library's rate per input byte with a small floor, so
    // each run stays quick.
    for (const CFOptionFlags mutability :
         {kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
        plist::MemoryBudget budget((1 << 20) + plist::kMemoryPerInputByte * size);
        const CFPropertyListRef copy = cfrt::fromNode(root, mutability, budget, &error);
        if (copy && !CFEqual(copy, value))
            std::abort();
        if (copy)
            CFRelease(copy);
    }
    CFRelease(again);
    CFRelease(encoded);
    CFRelease(value);
    return 0;
}
