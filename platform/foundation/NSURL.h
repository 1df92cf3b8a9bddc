#pragma once
// Resource values of file URLs, as NSURL's getResourceValue:forKey:error:
// answers them. Only file URLs ("file://" and percent-encoded path bytes)
// of existing items have values.
#include <QByteArray>
#include <QString>

inline const QString NSURLTypeIdentifierKey = QStringLiteral("NSURLTypeIdentifierKey");
inline const QString NSURLLocalizedTypeDescriptionKey =
    QStringLiteral("NSURLLocalizedTypeDescriptionKey");

namespace foundation {

// The path bytes of a file URL; false for any other URL.
bool pathOfFileURL(const QString &url, QByteArray &path);

// False when the URL names no existing item or the key is not one of the
// two above; value is left unchanged then.
bool getResourceValue(const QString &url, const QString &key, QString &value);

} // namespace foundation
