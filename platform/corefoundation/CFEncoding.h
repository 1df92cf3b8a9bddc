#pragma once
// Byte encodings of strings: strict decoding (invalid input is refused, never
// replaced) and per-character encoding, for CFString and its users.
#include "corefoundation/CFString.h"

#include <QString>

#include <optional>

namespace cfrt {

bool isKnownEncoding(CFStringEncoding encoding);

// nullopt for bytes that are not valid in the encoding or an unknown one.
// external: a leading byte order mark is consumed (UTF-8, UTF-16).
std::optional<QString> decode(const UInt8 *bytes, CFIndex length, CFStringEncoding encoding,
                              bool external);

// Encodes the UTF-16 units of text from index at; writes up to 4 bytes to
// out. Returns the number of units consumed (1, or 2 for a surrogate pair
// in UTF-8) and the byte count in outLength; 0 when the character has no
// form in the encoding.
int encodeChar(const QString &text, qsizetype at, CFStringEncoding encoding, UInt8 out[4],
               int &outLength);

} // namespace cfrt
