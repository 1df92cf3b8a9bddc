#pragma once
// Parsing property-list bytes (XML or binary) into wrappers, and writing a
// wrapped property list to a write stream.
#include "cf/CFData.h"
#include "cf/CFPropertyList.h"
#include "cf/CFStream.h"

namespace CoreFoundation {

// Property-list formats and mutability options (the platform's values).
inline constexpr int64_t kFormatXML = 100;
inline constexpr int64_t kFormatBinary = 200;

// The parsed value in its wrapper class (mutability picks the classes as
// for CFType::NewObject), or nil with the parser's message in error. On
// success error is set empty. NilObjectException for a nil data.
CFPropertyListPtr NewCFPropertyListFromXML(const CFDataPtr &data, int64_t mutability,
                                           QString &error);
// The same for bytes held as they are (no encoding conversion).
CFPropertyListPtr NewCFPropertyListFromXML(const QByteArray &text, int64_t mutability,
                                           QString &error);

// Writes the list at the stream's position (the stream stays open). True
// when the platform reported no error and wrote at least one byte; error
// holds the platform's message otherwise. NilObjectException for a nil
// list or stream.
bool Write(const CFPropertyListPtr &propertyList, const CFWriteStreamPtr &stream, int64_t format,
           QString &error);

} // namespace CoreFoundation
