#pragma once
// Error objects: a domain, a code and a dictionary of further information.
#include "corefoundation/CFDictionary.h"

using CFErrorRef = struct __CFError *;
using CFErrorDomain = CFStringRef;

extern const CFErrorDomain kCFErrorDomainPOSIX;
extern const CFErrorDomain kCFErrorDomainOSStatus;
extern const CFErrorDomain kCFErrorDomainMach;
extern const CFErrorDomain kCFErrorDomainCocoa;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
extern const CFStringRef kCFErrorDescriptionKey;
extern const CFStringRef kCFErrorUnderlyingErrorKey;

CFTypeID CFErrorGetTypeID();
// NULL without a domain. userInfo is copied.
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
// Never NULL for an error: an empty dictionary when it has no information.
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The localized description from the user info, else "The operation
// couldn't be completed. (<domain> error <code>.)".
CFStringRef CFErrorCopyDescription(CFErrorRef err);
