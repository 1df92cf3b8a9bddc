/*
 * Resolves CoreFoundation symbol names to this library's own constants and functions through two
 * fixed tables. Each entry carries one SymbolHome bit, and a lookup is given the exports mask of
 * the system bundle asking. findDataSymbol and findFunctionSymbol scan their table in order and
 * return the first entry whose home bit is in the mask and whose name matches exactly. A data
 * symbol's address is the address of the constant variable, not its value, so a caller
 * dereferences it just as it would dereference a linked symbol.
 */
#include "corefoundation/CFBundleSymbols.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFError.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

#include <iterator>

namespace {

// Constants that only ever reach users through a lookup by name. Their
// values are the names CoreFoundation gives them.
const CFStringRef preferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef preferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef preferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef preferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef preferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef preferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

const CFStringRef streamAppendToFile = CFSTR("kCFStreamPropertyAppendToFile");
const CFStringRef streamDataWritten = CFSTR("kCFStreamPropertyDataWritten");
const CFStringRef streamFileCurrentOffset = CFSTR("kCFStreamPropertyFileCurrentOffset");
const CFStringRef streamSocketNativeHandle = CFSTR("kCFStreamPropertySocketNativeHandle");
const CFStringRef streamSocketRemoteHostName = CFSTR("kCFStreamPropertySocketRemoteHostName");
const CFStringRef streamSocketRemotePortNumber = CFSTR("kCFStreamPropertySocketRemotePortNumber");

const CFStringRef bundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef bundleNameKey = CFSTR("CFBundleName");
const CFStringRef bundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef bundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef bundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");

// Type identifier tag classes (Core Services).
const CFStringRef tagClassOSType = CFSTR("com.apple.ostype");
const CFStringRef tagClassFilenameExtension = CFSTR("public.filename-extension");
const CFStringRef tagClassMIMEType = CFSTR("public.mime-type");

// One named data constant. address points at the variable holding the constant, for example
// &kCFNull, and not at the object it refers to. home is a single SymbolHome bit.
struct DataSymbol {
    const char *name;
    const void *address;
    unsigned home;
};

// Names are compared exactly and the first match wins, so each name must appear only once. The
// Core Services entries are found only when kHomeServices is in the mask. For example, looking up
// "kUTTagClassMIMEType" with kCoreFoundationExports (1) tests 2 & 1 = 0, so the entry is skipped
// and nullptr comes back.
const DataSymbol kDataSymbols[] = {
    {"kCFBooleanTrue", &kCFBooleanTrue, cfrt::kHomeCoreFoundation},
    {"kCFBooleanFalse", &kCFBooleanFalse, cfrt::kHomeCoreFoundation},
    {"kCFNull", &kCFNull, cfrt::kHomeCoreFoundation},
    {"kCFNumberNaN", &kCFNumberNaN, cfrt::kHomeCoreFoundation},
    {"kCFNumberNegativeInfinity", &kCFNumberNegativeInfinity, cfrt::kHomeCoreFoundation},
    {"kCFNumberPositiveInfinity", &kCFNumberPositiveInfinity, cfrt::kHomeCoreFoundation},
    {"kCFAbsoluteTimeIntervalSince1904", &kCFAbsoluteTimeIntervalSince1904,
     cfrt::kHomeCoreFoundation},
    {"kCFAbsoluteTimeIntervalSince1970", &kCFAbsoluteTimeIntervalSince1970,
     cfrt::kHomeCoreFoundation},
    {"kCFTypeArrayCallBacks", &kCFTypeArrayCallBacks, cfrt::kHomeCoreFoundation},
    {"kCFTypeDictionaryKeyCallBacks", &kCFTypeDictionaryKeyCallBacks, cfrt::kHomeCoreFoundation},
    {"kCFCopyStringDictionaryKeyCallBacks", &kCFCopyStringDictionaryKeyCallBacks,
     cfrt::kHomeCoreFoundation},
    {"kCFTypeDictionaryValueCallBacks", &kCFTypeDictionaryValueCallBacks,
     cfrt::kHomeCoreFoundation},
    {"kCFErrorDomainPOSIX", &kCFErrorDomainPOSIX, cfrt::kHomeCoreFoundation},
    {"kCFErrorDomainOSStatus", &kCFErrorDomainOSStatus, cfrt::kHomeCoreFoundation},
    {"kCFErrorDomainMach", &kCFErrorDomainMach, cfrt::kHomeCoreFoundation},
    {"kCFErrorDomainCocoa", &kCFErrorDomainCocoa, cfrt::kHomeCoreFoundation},
    {"kCFErrorLocalizedDescriptionKey", &kCFErrorLocalizedDescriptionKey,
     cfrt::kHomeCoreFoundation},
    {"kCFErrorDescriptionKey", &kCFErrorDescriptionKey, cfrt::kHomeCoreFoundation},
    {"kCFErrorUnderlyingErrorKey", &kCFErrorUnderlyingErrorKey, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesAnyApplication", &preferencesAnyApplication, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesCurrentApplication", &preferencesCurrentApplication, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesAnyHost", &preferencesAnyHost, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesCurrentHost", &preferencesCurrentHost, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesAnyUser", &preferencesAnyUser, cfrt::kHomeCoreFoundation},
    {"kCFPreferencesCurrentUser", &preferencesCurrentUser, cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertyAppendToFile", &streamAppendToFile, cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertyDataWritten", &streamDataWritten, cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertyFileCurrentOffset", &streamFileCurrentOffset, cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertySocketNativeHandle", &streamSocketNativeHandle, cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertySocketRemoteHostName", &streamSocketRemoteHostName,
     cfrt::kHomeCoreFoundation},
    {"kCFStreamPropertySocketRemotePortNumber", &streamSocketRemotePortNumber,
     cfrt::kHomeCoreFoundation},
    {"kCFBundleIdentifierKey", &bundleIdentifierKey, cfrt::kHomeCoreFoundation},
    {"kCFBundleNameKey", &bundleNameKey, cfrt::kHomeCoreFoundation},
    {"kCFBundleVersionKey", &bundleVersionKey, cfrt::kHomeCoreFoundation},
    {"kCFBundleExecutableKey", &bundleExecutableKey, cfrt::kHomeCoreFoundation},
    {"kCFBundleInfoDictionaryVersionKey", &bundleInfoDictionaryVersionKey,
     cfrt::kHomeCoreFoundation},
    {"kUTTagClassOSType", &tagClassOSType, cfrt::kHomeServices},
    {"kUTTagClassFilenameExtension", &tagClassFilenameExtension, cfrt::kHomeServices},
    {"kUTTagClassMIMEType", &tagClassMIMEType, cfrt::kHomeServices},
};

// address is the function pointer cast to void *. A caller must cast it back to the function's
// exact signature before calling it.
struct FunctionSymbol {
    const char *name;
    void *address;
    unsigned home;
};

// Only these three functions can be found by name. Any other function name gives nullptr, even
// from the umbrella bundles.
const FunctionSymbol kFunctionSymbols[] = {
    {"CFBundleLoadExecutableAndReturnError",
     reinterpret_cast<void *>(&CFBundleLoadExecutableAndReturnError), cfrt::kHomeCoreFoundation},
    {"CFBundleLoadExecutable", reinterpret_cast<void *>(&CFBundleLoadExecutable),
     cfrt::kHomeCoreFoundation},
    {"CFURLCreateWithFileSystemPath", reinterpret_cast<void *>(&CFURLCreateWithFileSystemPath),
     cfrt::kHomeCoreFoundation},
};

} // namespace

namespace cfrt {

// A linear scan. The name is compared case-sensitively against the Latin-1 table text, and an
// exports mask of 0 matches nothing.
const void *findDataSymbol(unsigned exports, const QString &name)
{
    for (const DataSymbol &s : kDataSymbols) {
        // The home test comes first, so an entry outside the mask is skipped without any string
        // comparison.
        if ((s.home & exports) && name == QLatin1String(s.name))
            return s.address;
    }
    // Reached when the name is absent, or when it exists only under a home the asking bundle does
    // not export.
    return nullptr;
}

// Works like findDataSymbol over the function table. The result is a function address, not the
// address of a variable.
void *findFunctionSymbol(unsigned exports, const QString &name)
{
    for (const FunctionSymbol &s : kFunctionSymbols) {
        if ((s.home & exports) && name == QLatin1String(s.name))
            return s.address;
    }
    return nullptr;
}

} // namespace cfrt
