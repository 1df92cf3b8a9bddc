/*
 * Converts between QString and platform strings, through UTF-8 on the way in and by copying UTF-16
 * units on the way out; toPlatform and takeText are the two that involve ownership.
 */
#include "cf/CFText.h"

#include "framework/Exceptions.h"

#include <QByteArray>

namespace cftext {

CFStringRef toPlatform(const QString &text)
{
    // Checked first so that a lone surrogate raises instead of being replaced during the UTF-8
    // conversion.
    if (!QStringView(text).isValidUtf16())
        throw TypeMismatchException();
    const QByteArray utf8 = text.toUtf8();
    CFStringRef string =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(utf8.constData()),
                                utf8.size(), kCFStringEncodingUTF8, false);
    if (!string)
        throw TypeMismatchException();
    return string;
}

QString toText(CFStringRef string)
{
    const CFIndex length = CFStringGetLength(string);
    if (length <= 0)
        return QString();
    // QChar and UniChar are both 16-bit units, so the characters are copied straight into the
    // text's buffer.
    QString text(length, Qt::Uninitialized);
    CFStringGetCharacters(string, CFRangeMake(0, length), reinterpret_cast<UniChar *>(text.data()));
    return text;
}

QString takeText(CFStringRef string)
{
    const QString text = toText(string);
    if (string)
        CFRelease(string);
    return text;
}

} // namespace cftext
