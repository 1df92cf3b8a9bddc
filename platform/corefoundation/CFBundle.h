#pragma once
// Bundles. The system bundles "com.apple.CoreFoundation", "com.apple.Carbon"
// and "com.apple.Cocoa" exist in every process; their named data symbols
// (CFBundleGetDataPointerForName) are the addresses of this library's own
// constants, so code that looks a constant up by name gets the very object
// it would get by linking it. The main bundle is the application's bundle
// folder: the executable's folder's parent.
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFError.h"

using CFBundleRef = struct __CFBundle *;

CFTypeID CFBundleGetTypeID();
// Not retained for the caller; NULL when no bundle has the identifier.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFBundleRef CFBundleGetMainBundle();
// NULL when the bundle has no identifier.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// Not retained for the caller; never NULL for a bundle.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

// The address of a named data symbol or function; NULL when the bundle does
// not export it.
void *CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);
void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

// System bundles and the main bundle are always loaded.
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef *error);
