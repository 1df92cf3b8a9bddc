#include "NSURL.h"

#include "FileTypes.h"
#include "launchservices/UTType.h"

namespace foundation {

bool pathOfFileURL(const QString &url, QByteArray &path)
{
    static const QString scheme = QStringLiteral("file://");
    if (!url.startsWith(scheme, Qt::CaseInsensitive))
        return false;
    QString rest = url.mid(scheme.size());
    // "file://localhost/x" and "file:///x" name the same path.
    const int slash = int(rest.indexOf(QLatin1Char('/')));
    if (slash < 0)
        return false;
    const QString host = rest.left(slash);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return false;
    rest = rest.mid(slash);
    QByteArray bytes = QByteArray::fromPercentEncoding(rest.toUtf8());
    // A path with a NUL byte, such as one decoded from "%00", is refused.
    if (bytes.contains('\0'))
        return false;
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    path = bytes;
    return true;
}

bool getResourceValue(const QString &url, const QString &key, QString &value)
{
    if (key != NSURLTypeIdentifierKey && key != NSURLLocalizedTypeDescriptionKey)
        return false;
    QByteArray path;
    if (!pathOfFileURL(url, path))
        return false;
    const QString uti = typeIdentifierOfFile(path);
    if (uti.isEmpty())
        return false;
    value = key == NSURLTypeIdentifierKey ? uti : UTTypeCopyDescription(uti);
    return true;
}

} // namespace foundation
