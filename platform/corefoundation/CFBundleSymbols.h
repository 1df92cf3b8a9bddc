#pragma once
// The named symbols the system bundles export: data constants and
// functions of this library, found by their CoreFoundation names.
#include "corefoundation/CFBase.h"

#include <QString>

namespace cfrt {

// Which system bundle exports a symbol (a bundle may export several kinds).
enum SymbolHome : unsigned {
    kHomeCoreFoundation = 1, // CoreFoundation's own constants
    kHomeServices = 2,       // Core Services (type identifiers)
};

// The homes each system bundle exports: CoreFoundation its own; Carbon and
// Cocoa, as umbrellas, CoreFoundation and Core Services.
constexpr unsigned kCoreFoundationExports = kHomeCoreFoundation;
constexpr unsigned kUmbrellaExports = kHomeCoreFoundation | kHomeServices;

// nullptr when no home in exports has the name.
const void *findDataSymbol(unsigned exports, const QString &name);
void *findFunctionSymbol(unsigned exports, const QString &name);

} // namespace cfrt
