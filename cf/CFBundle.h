#pragma once
// Bundles, and the lookup of named system constants through them: a
// constant is found by its symbol name in a system bundle named by
// identifier, never linked directly.
#include "cf/CFType.h"

class CFArray;
class CFBundle;
class CFDictionary;
class CFURL;
using CFBundlePtr = std::shared_ptr<CFBundle>;

class CFBundle : public CFType {
public:
    // Wraps the main bundle (holds NULL when there is none).
    CFBundle();
    CFBundle(CFTypeRef ref, bool owned);

    // The main-bundle wrapper, made on first use and kept.
    static CFBundlePtr Application();
    static uint32_t ClassID();
    // Never nil: an unknown identifier gives a wrapper that holds NULL.
    static CFBundlePtr NewCFBundleFromID(const QString &identifier);
    // The bundle of a folder URL: nil for a nil URL, else a wrapper that
    // holds NULL when the folder is no bundle.
    static CFBundlePtr NewCFBundleFromURL(const std::shared_ptr<CFURL> &folderURL);
    // The bundles in a folder; nil for a nil URL or when there is no folder.
    static std::shared_ptr<CFArray> NewCFBundlesFromFolder(const std::shared_ptr<CFURL> &folderURL);
    static void RegisterWithFactory();

    // The address of a named data symbol; NULL when missing or not usable.
    void *DataPointerNotRetained(const QString &symbolName) const;
    void *FunctionPointerForName(const QString &functionName) const;
    // The string stored at the named symbol, retained for the caller; the
    // empty string (retained) when missing or not usable.
    CFStringRef StringPointerRetained(const QString &symbolName) const;
    // nil when not usable.
    std::shared_ptr<CFDictionary> InfoDictionary() const;
    // nil when not usable or the key is absent.
    CFTypePtr InfoDictionaryValue(const QString &key) const;
    bool Load() const;
    // URLs of the bundle's parts (see CFBundleCopyExecutableURL and its
    // kin); nil when not usable or when the part has no URL.
    std::shared_ptr<CFURL> ExecutableFile() const;
    std::shared_ptr<CFURL> FrameworksDirectory() const;
    std::shared_ptr<CFURL> ResourcesDirectory() const;
    std::shared_ptr<CFURL> SupportFilesDirectory() const;
    // Not supported: always raises RuntimeException.
    std::shared_ptr<CFURL> Resource(const QString &name, const QString &type,
                                    const QString &subDir) const;
    // "" when not usable or the bundle has no identifier.
    QString Identifier() const;
    // The bundle's folder; nil when not usable or it has none.
    std::shared_ptr<CFURL> URL() const;

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }

private:
    // nil for NULL; otherwise a new CFURL of the reference.
    static std::shared_ptr<CFURL> MakeCFURL(CFTypeRef ref, bool hasOwnership);
};

namespace CoreFoundation {
// The bundle "com.apple.CoreFoundation", a new wrapper on each call.
CFBundlePtr Bundle();
// The named string constant of the CoreFoundation bundle, retained for the
// caller; the empty string when missing.
CFStringRef CFConstant(const QString &symbolName);
} // namespace CoreFoundation

namespace Carbon {
// The bundle "com.apple.Carbon", a new wrapper on each call.
CFBundlePtr Bundle();
} // namespace Carbon

namespace Helpers {
// The text of a named string constant of "com.apple.Cocoa"; "" when
// missing.
QString CocoaStringConstant(const QString &symbolName);
} // namespace Helpers
