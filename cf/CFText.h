#pragma once
// Text to and from platform strings, for the wrappers. Texts are Unicode;
// a text that is not well-formed (a lone surrogate) has no platform string.
#include "corefoundation/CFString.h"

#include <QString>

namespace cftext {

// A new platform string owned by the caller; TypeMismatchException for a
// text that cannot become one. The empty text gives an empty string.
CFStringRef toPlatform(const QString &text);
// The text of a platform string; "" for NULL.
QString toText(CFStringRef string);
// The text of a string the caller owns (a Create or Copy result); the string
// is released. Never use it on a string taken without ownership.
QString takeText(CFStringRef string);

} // namespace cftext
