/*
 * Splits URL text into components without decoding them, puts components back together, resolves a
 * reference against a base, and converts between percent-escapes and raw bytes. split takes off
 * the fragment, then the query, then a scheme, then an authority, and leaves the path; join writes
 * the same pieces back in the same order. resolve splits both inputs, combines their components
 * following RFC 3986 with merge and removeDotSegments, and joins the result. fileUrl builds on
 * encodePath, and decode reverses the escaping.
 */
#include "corefoundation/UrlText.h"

#include "forks/HexDigits.h"

#include <QRegularExpression>
#include <QStringList>

namespace urltext {

namespace {

bool isHex(QChar c)
{
    return hexdigit::isDigit(c.unicode());
}

bool isAllowed(QChar c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    // Unreserved marks plus RFC 3986 general and sub-delimiters; "%" is left out because isValid
    // checks it together with the two hex digits after it.
    return QStringView(u"-._~:/?#[]@!$&'()*+,;=").contains(c);
}

bool isSchemeText(QStringView s)
{
    // The unicode() > 0x7F tests reject non-ASCII letters and digits that isLetter and
    // isLetterOrNumber would accept.
    if (s.isEmpty() || !s[0].isLetter() || s[0].unicode() > 0x7F)
        return false;
    for (const QChar c : s)
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    return true;
}

// RFC 3986 section 5.2.4.
QString removeDotSegments(QString input)
{
    QStringList output;
    // Each pass consumes a prefix of input. Example "/a/b/../c": "/a" and "/b" are moved to
    // output, "/../c" drops "/b" and leaves "/c", which is appended, giving "/a/c".
    while (!input.isEmpty()) {
        if (input.startsWith(u"../"))
            input.remove(0, 3);
        else if (input.startsWith(u"./"))
            input.remove(0, 2);
        else if (input.startsWith(u"/./"))
            input.remove(0, 2);
        else if (input == u"/.")
            input = QStringLiteral("/");
        else if (input.startsWith(u"/../")) {
            // Only three characters are removed, so the remaining "/" starts the next segment.
            input.remove(0, 3);
            if (!output.isEmpty())
                output.removeLast();
        } else if (input == u"/..") {
            input = QStringLiteral("/");
            if (!output.isEmpty())
                output.removeLast();
        } else if (input == u"." || input == u"..") {
            input.clear();
        } else {
            // Searching from 1 keeps a segment's leading "/" with it.
            const qsizetype next = input.indexOf(u'/', 1);
            const qsizetype end = next < 0 ? input.size() : next;
            output.append(input.left(end));
            input.remove(0, end);
        }
    }
    return output.join(QString());
}

QString merge(const Components &base, const QString &path)
{
    if (base.hasAuthority && base.path.isEmpty())
        return u'/' + path;
    const qsizetype slash = base.path.lastIndexOf(u'/');
    // With no "/" in the base path, slash is -1 and the whole base path is dropped, so "a" merged
    // with "c" gives "c".
    return base.path.left(slash + 1) + path;
}

} // namespace

QString Components::userInfo() const
{
    const qsizetype at = authority.lastIndexOf(u'@');
    return at < 0 ? QString() : authority.left(at);
}

QString Components::host() const
{
    // With no "@", lastIndexOf gives -1 and mid(0) keeps the whole authority.
    QString hostPort = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        // An unclosed "[" returns everything after it.
        return close < 0 ? hostPort.mid(1) : hostPort.mid(1, close - 1);
    }
    const qsizetype colon = hostPort.indexOf(u':');
    return colon < 0 ? hostPort : hostPort.left(colon);
}

int Components::port() const
{
    const QString hostPort = authority.mid(authority.lastIndexOf(u'@') + 1);
    const qsizetype close = hostPort.lastIndexOf(u']');
    // Searching from "]" skips the colons of an IPv6 literal: "[::1]:8080" has close 4 and colon
    // 5, giving 8080.
    const qsizetype colon = hostPort.indexOf(u':', close < 0 ? 0 : close);
    if (colon < 0)
        return -1;
    bool ok = false;
    const int value = hostPort.mid(colon + 1).toInt(&ok);
    // An empty, non-numeric or out-of-range port gives -1, the same as having no port.
    return ok && value >= 0 && value <= 65535 ? value : -1;
}

bool isValid(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // Rejects a "%" with fewer than two characters after it, such as "%4" at the end.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!isAllowed(c)) {
            return false;
        }
    }
    const qsizetype colon = text.indexOf(u':');
    const qsizetype delimiter = text.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    // A colon counts as a scheme separator only before the first "/", "?" or "#": "a/b:c" passes,
    // while "1x:y" and ":y" fail.
    if (colon >= 0 && (delimiter < 0 || colon < delimiter))
        return isSchemeText(QStringView(text).left(colon));
    return true;
}

Components split(const QString &text)
{
    Components parts;
    QString rest = text;
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        parts.hasFragment = true;
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        parts.hasQuery = true;
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    // Only "/" needs checking because "?" and "#" are already cut off. A colon at 0 or invalid
    // scheme text stays in the path.
    if (colon > 0 && (slash < 0 || colon < slash) && isSchemeText(QStringView(rest).left(colon))) {
        parts.hasScheme = true;
        parts.scheme = rest.left(colon);
        rest.remove(0, colon + 1);
    }
    if (rest.startsWith(u"//")) {
        parts.hasAuthority = true;
        const qsizetype end = rest.indexOf(u'/', 2);
        // With no further "/", the authority runs to the end and the path is empty.
        parts.authority = rest.mid(2, end < 0 ? -1 : end - 2);
        rest = end < 0 ? QString() : rest.mid(end);
    }
    parts.path = rest;
    return parts;
}

QString join(const Components &parts)
{
    QString text;
    if (parts.hasScheme)
        text += parts.scheme + u':';
    if (parts.hasAuthority)
        text += QStringLiteral("//") + parts.authority;
    text += parts.path;
    if (parts.hasQuery)
        text += u'?' + parts.query;
    if (parts.hasFragment)
        text += u'#' + parts.fragment;
    return text;
}

QString resolve(const QString &baseText, const QString &referenceText)
{
    const Components base = split(baseText);
    const Components ref = split(referenceText);
    Components target;
    if (ref.hasScheme) {
        target = ref;
        target.path = removeDotSegments(ref.path);
    } else {
        if (ref.hasAuthority) {
            target = ref;
            target.path = removeDotSegments(ref.path);
        } else {
            target.hasAuthority = base.hasAuthority;
            target.authority = base.authority;
            if (ref.path.isEmpty()) {
                target.path = base.path;
                target.hasQuery = ref.hasQuery || base.hasQuery;
                target.query = ref.hasQuery ? ref.query : base.query;
            } else {
                target.path =
                    removeDotSegments(ref.path.startsWith(u'/') ? ref.path : merge(base, ref.path));
                target.hasQuery = ref.hasQuery;
                target.query = ref.query;
            }
        }
        target.hasScheme = base.hasScheme;
        target.scheme = base.scheme;
    }
    // The fragment always comes from the reference, even when it has none.
    target.hasFragment = ref.hasFragment;
    target.fragment = ref.fragment;
    return join(target);
}

QByteArray decode(const QString &text, const QString &keep)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as text.
        if (text[i] == u'%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            const char byte = char(hexdigit::value(text[i + 1].unicode()) * 16 +
                                   hexdigit::value(text[i + 2].unicode()));
            // An escape of an ASCII character listed in keep stays as its three characters, so
            // keep "/" leaves "%2F" alone. Bytes of 0x80 and above are always decoded.
            if (!keep.contains(QLatin1Char(byte)) || uchar(byte) >= 0x80) {
                out.append(byte);
                i += 2;
                continue;
            }
        }
        out.append(QStringView(text).mid(i, 1).toUtf8());
    }
    return out;
}

QString encodePath(const QByteArray &bytes)
{
    // Every byte outside the unreserved set and this list, including "%", "#", "?", space and
    // bytes above 0x7F, becomes %XX. The result is ASCII, so fromLatin1 keeps it unchanged.
    return QString::fromLatin1(bytes.toPercentEncoding("/!$&'()*+,;=:@"));
}

QString fileUrl(const QByteArray &absolutePath, bool isDirectory)
{
    QString url = QStringLiteral("file://") + encodePath(absolutePath);
    if (isDirectory && !url.endsWith(u'/'))
        url += u'/';
    return url;
}

} // namespace urltext
