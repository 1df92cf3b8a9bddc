#pragma once
// A tree nested far deeper than any stack could walk by recursion.
#include "corefoundation/CoreFoundation.h"

// Arrays and dictionaries in turn, `levels` deep, around `bottom`; the
// caller owns the result.
inline CFTypeRef deepTree(int levels, CFTypeRef bottom)
{
    CFTypeRef next = CFRetain(bottom);
    for (int i = 0; i < levels; ++i) {
        const void *keys[] = {CFSTR("k")};
        const void *values[] = {next};
        const CFTypeRef outer =
            i % 2 ? CFTypeRef(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks))
                  : CFTypeRef(CFDictionaryCreate(nullptr, keys, values, 1,
                                                 &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks));
        CFRelease(next);
        next = outer;
    }
    return next;
}
