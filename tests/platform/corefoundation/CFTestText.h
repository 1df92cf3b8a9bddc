#pragma once
// The text of a string, for comparing in tests.
#include "corefoundation/CoreFoundation.h"

#include <QByteArray>
#include <QString>

inline QString cfText(CFStringRef s)
{
    const CFIndex n = CFStringGetLength(s);
    QString out(n, Qt::Uninitialized);
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar *>(out.data()));
    return out;
}
