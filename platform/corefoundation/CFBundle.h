#pragma once
// Bundles. The system bundles "com.apple.CoreFoundation", "com.apple.Carbon"
// and "com.apple.Cocoa" exist in every process; their named data symbols
// (CFBundleGetDataPointerForName) are the addresses of this library's own
// constants, so code that looks a constant up by name gets the very object
// it would get by linking it. The main bundle is the application's bundle
// folder: the executable's folder's parent.
#include "corefoundation/CFArray.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFError.h"
#include "corefoundation/CFURL.h"

using CFBundleRef = struct __CFBundle *;

CFTypeID CFBundleGetTypeID();
// A bundle of the folder a file URL names, owned by the caller; NULL when
// the URL is not a file URL of an existing folder.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The bundles in a folder: its subfolders with a name extension, or only
// those whose extension is bundleType when that is not NULL, by name.
// Owned by the caller; NULL when the URL is not a file URL of a folder.
CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef allocator, CFURLRef directoryURL,
                                              CFStringRef bundleType);
// Not retained for the caller; NULL when no bundle has the identifier.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFBundleRef CFBundleGetMainBundle();
// NULL when the bundle has no identifier.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// Not retained for the caller; never NULL for a bundle.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

// Folders and files of a bundle folder, as file URLs owned by the caller;
// NULL for a system bundle, which has no folder. Layout: "MacOS/<name>"
// (the executable, named by CFBundleExecutable; the running executable for
// the main bundle), "Resources", "Frameworks", and the folder itself for
// support files. The main bundle's resources folder is the environment's
// TARVELO_RESOURCES_DIR when that is set.
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyPrivateFrameworksURL(CFBundleRef bundle);
CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle);

// The address of a named data symbol or function; NULL when the bundle does
// not export it.
void *CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);
void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

// System bundles and the main bundle are always loaded.
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef *error);
