/*
 * Wraps the QString type functions for callers holding CFStringRef. Arguments are copied into
 * QStrings. Results come back as newly created CFStrings, and an empty result comes back as NULL.
 */
#include "UTTypeCF.h"

#include "UTType.h"

#include <vector>

namespace {

QString toQString(CFStringRef string)
{
    if (!string)
        return {};
    const CFIndex length = CFStringGetLength(string);
    // A negative length is clamped to zero so the vector size cannot wrap.
    std::vector<UniChar> units(size_t(length > 0 ? length : 0));
    if (length > 0)
        CFStringGetCharacters(string, CFRange{0, length}, units.data());
    return QString(reinterpret_cast<const QChar *>(units.data()), qsizetype(units.size()));
}

// A new string the caller owns; NULL for the empty text.
CFStringRef fromQString(const QString &text)
{
    if (text.isEmpty())
        return nullptr;
    return CFStringCreateWithCharacters(
        kCFAllocatorDefault, reinterpret_cast<const UniChar *>(text.utf16()), CFIndex(text.size()));
}

} // namespace

Boolean UTTypeConformsTo(CFStringRef uti, CFStringRef conformsTo)
{
    // A NULL argument becomes empty text, which the QString version answers with false.
    return UTTypeConformsTo(toQString(uti), toQString(conformsTo));
}

CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef uti, CFStringRef tagClass)
{
    return fromQString(UTTypeCopyPreferredTagWithClass(toQString(uti), toQString(tagClass)));
}

CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef tagClass, CFStringRef tag,
                                                  CFStringRef conformingTo)
{
    return fromQString(UTTypeCreatePreferredIdentifierForTag(toQString(tagClass), toQString(tag),
                                                             toQString(conformingTo)));
}

// Made on first use and kept for the process.
CFStringRef UTTagClassFilenameExtension()
{
    // Created on the first call and held in a static. Releasing the returned string would leave
    // that static dangling.
    static const CFStringRef name = fromQString(kUTTagClassFilenameExtension);
    return name;
}

CFStringRef UTTagClassOSType()
{
    static const CFStringRef name = fromQString(kUTTagClassOSType);
    return name;
}

CFStringRef UTTagClassMIMEType()
{
    static const CFStringRef name = fromQString(kUTTagClassMIMEType);
    return name;
}
