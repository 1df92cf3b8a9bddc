#pragma once
// The type functions with the platform's string references, for code that
// holds CoreFoundation strings. Results named Copy or Create belong to the
// caller, who releases them.
#include "corefoundation/CFString.h"

Boolean UTTypeConformsTo(CFStringRef uti, CFStringRef conformsTo);
// NULL when the type declares no tag of the class.
CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef uti, CFStringRef tagClass);
// conformingTo may be NULL.
CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef tagClass, CFStringRef tag,
                                                  CFStringRef conformingTo);
// The tag class names as constant strings.
CFStringRef UTTagClassFilenameExtension();
CFStringRef UTTagClassOSType();
CFStringRef UTTagClassMIMEType();
