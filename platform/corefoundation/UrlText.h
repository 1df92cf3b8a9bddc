#pragma once
// URL text handling for the CFURL stand-in (RFC 3986): validation,
// splitting into components without decoding, reference resolution, and
// file URLs from path bytes. A path's raw bytes are percent-encoded, so names
// with "#", "?", "%", spaces or bytes that are not UTF-8 survive unchanged.
#include <QByteArray>
#include <QString>

namespace urltext {

struct Components {
    bool hasScheme = false;
    QString scheme;
    bool hasAuthority = false;
    QString authority; // the net location: [user[:password]@]host[:port]
    QString path;
    bool hasQuery = false;
    QString query;
    bool hasFragment = false;
    QString fragment;

    QString userInfo() const;
    QString host() const; // without IPv6 brackets, still encoded
    int port() const;     // -1 without one
};

// Only characters URLs may contain, and "%" only before two hex digits.
bool isValid(const QString &text);
Components split(const QString &text);
QString join(const Components &parts);
// The target of `reference` against the absolute URL `base`.
QString resolve(const QString &base, const QString &reference);

// "%XX" sequences decoded to bytes, except characters listed in `keep`.
QByteArray decode(const QString &text, const QString &keep = {});

// Path bytes as URL path text: everything but unreserved characters, "/"
// and a few safe delimiters is percent-encoded.
QString encodePath(const QByteArray &bytes);
// "file://" + the encoded absolute path, "/" added for a folder.
QString fileUrl(const QByteArray &absolutePath, bool isDirectory);

} // namespace urltext
