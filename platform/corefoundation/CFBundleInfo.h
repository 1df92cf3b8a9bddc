#pragma once
// The Info dictionary of a bundle folder.
#include "corefoundation/CFDictionary.h"

#include <QByteArray>

namespace cfrt {

// The dictionary in the bundle's "Resources/Info.plist"; an empty
// dictionary when there is none or it cannot be read. Owned by the caller.
CFDictionaryRef readBundleInfo(const QByteArray &bundlePath);

} // namespace cfrt
