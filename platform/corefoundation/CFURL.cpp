/*
 * Implements CFURL as a Url object that holds its own text, a CFString of that text and a
 * retained, optional base URL. The absolute form is worked out on demand by resolving the text
 * against the chain of bases. Every creation goes through make, which rejects invalid text and
 * drops the base when the text has a scheme. File paths become URLs through fromPathBytes,
 * absolute paths directly and relative ones against the current folder. pathBytes turns a local
 * file URL back into decoded path bytes. The component accessors split the absolute text, except
 * for the query, which comes from the URL's own text.
 */
#include "corefoundation/CFURL.h"

#include "corefoundation/CFRuntime.h"
#include "corefoundation/UrlText.h"
#include "framework/HashSeed.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <atomic>
#include <cstring>

namespace {

struct Url : cfrt::Object {
    // The string member is built from this->text because the parameter has already been moved into
    // the member; this depends on text being declared before string.
    Url(QString text, CFURLRef base)
        : Object(CFURLGetTypeID()), text(std::move(text)), string(cfrt::createString(this->text)),
          base(base)
    {
        if (base)
            CFRetain(base);
    }
    ~Url() override
    {
        if (string)
            CFRelease(string);
        if (base)
            CFRelease(base);
    }
    bool equal(const Object &other) const override
    {
        const auto &o = static_cast<const Url &>(other);
        // Two bases match when they are the same pointer, both NULL included, or when both exist
        // and are CFEqual.
        return text == o.text && (base == o.base || (base && o.base && CFEqual(base, o.base)));
    }
    // Only the text is hashed, so URLs that differ only in equal bases still hash alike, as equal
    // requires.
    CFHashCode hash() const override { return qHash(text, processHashSeed()); }
    QString description() const override { return absolute(); }

    QString absolute() const
    {
        // Resolves recursively, so each base is itself made absolute through its own base first.
        const Url *b = cfrt::cast<const Url>(base, CFURLGetTypeID());
        return b ? urltext::resolve(b->absolute(), text) : text;
    }

    const QString text;
    const CFStringRef string; // what CFURLGetString hands out
    const CFURLRef base;      // retained, may be NULL
};

// Atomic so that installing a resolver and reading it from CFURLCreateFromFSRef may happen on
// different threads; NULL means none is installed.
std::atomic<cfrt::FSRefResolver> gFSRefResolver{nullptr};

const Url *urlOf(CFURLRef ref)
{
    return cfrt::cast<const Url>(ref, CFURLGetTypeID());
}

CFURLRef make(const QString &text, CFURLRef base)
{
    if (!urltext::isValid(text))
        return nullptr;
    if (urltext::split(text).hasScheme)
        base = nullptr;
    return cfrt::toRef<CFURLRef>(cfrt::create<Url>(text, base));
}

CFURLRef currentFolderURL()
{
    // QFile::encodeName gives the path in the local 8-bit encoding, which fromPathBytes and
    // fileUrl take as raw bytes.
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    return make(urltext::fileUrl(cwd, true), nullptr);
}

// A file URL for path bytes; a relative path gets the current folder as base.
CFURLRef fromPathBytes(QByteArray path, bool isDirectory)
{
    if (path.isEmpty())
        return nullptr;
    // The trailing "/" marks a folder, so that later relative resolution and appending treat the
    // URL as a directory.
    if (isDirectory && !path.endsWith('/'))
        path += '/';
    if (path.startsWith('/'))
        return make(urltext::fileUrl(path, isDirectory), nullptr);
    QString relative = urltext::encodePath(path);
    // A first segment holding ":" would read as a scheme.
    if (relative.section(u'/', 0, 0).contains(u':'))
        relative.prepend(QStringLiteral("./"));
    const CFURLRef base = currentFolderURL();
    const CFURLRef url = base ? make(relative, base) : nullptr;
    // The new Url retains its base, so the reference from currentFolderURL is released here; a
    // missing current folder gives NULL.
    if (base)
        CFRelease(base);
    return url;
}

QByteArray hfsToPosix(const QString &hfs)
{
    // "Volume:folder:name" -> "/folder/name"; ":folder:name" is relative.
    QStringList parts = hfs.split(u':');
    const bool relative = hfs.startsWith(u':');
    // For example "Disk:Users:me" gives "/Users/me", while ":docs:file" gives "docs/file".
    parts.removeFirst(); // the volume name, or the empty text before ":"
    for (QString &part : parts)
        part.replace(u'/', u':');
    const QString joined = parts.join(u'/');
    return (relative ? joined : u'/' + joined).toUtf8();
}

// A file URL names a file of this machine only when its authority is empty
// or "localhost"; any other host (or a user or port) is somebody else's.
bool isLocal(const urltext::Components &parts)
{
    if (!parts.hasAuthority)
        return true;
    const QByteArray authority = urltext::decode(parts.authority);
    return authority.isEmpty() || authority.compare("localhost", Qt::CaseInsensitive) == 0;
}

// The decoded path of a file URL. A path holding a NUL byte has no file
// system representation: cut at the NUL it would name another file.
bool pathBytes(const Url &url, bool resolve, QByteArray *out)
{
    const urltext::Components parts = urltext::split(resolve ? url.absolute() : url.text);
    // Text without a scheme counts as a relative file path.
    if (parts.hasScheme && parts.scheme.compare(u"file", Qt::CaseInsensitive) != 0)
        return false;
    if (!isLocal(parts))
        return false;
    QByteArray path = urltext::decode(parts.path);
    if (path.contains('\0'))
        return false;
    // Trailing slashes are trimmed but a lone "/" is kept; "/a/b//" gives "/a/b".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    *out = path;
    return true;
}

CFStringRef copyOrNull(bool present, const QString &text)
{
    return present ? cfrt::createString(text) : nullptr;
}

CFStringRef decodedOrNull(bool present, const QString &text)
{
    if (!present)
        return nullptr;
    const QByteArray bytes = urltext::decode(text);
    // Decoded bytes that are not valid UTF-8 give NULL.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()),
                                   bytes.size(), kCFStringEncodingUTF8, false);
}

urltext::Components absoluteParts(CFURLRef ref)
{
    const Url *url = urlOf(ref);
    return url ? urltext::split(url->absolute()) : urltext::Components{};
}

} // namespace

namespace cfrt {
void setFSRefResolver(FSRefResolver resolver)
{
    // Passing NULL uninstalls the resolver, after which CFURLCreateFromFSRef returns NULL.
    gFSRefResolver.store(resolver);
}
} // namespace cfrt

CFTypeID CFURLGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFURL");
    return id;
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
{
    if (cfrt::typeOf(URLString) != CFStringGetTypeID())
        return nullptr;
    // A baseURL that is not a URL is dropped instead of failing the call.
    return make(cfrt::stringText(URLString), urlOf(baseURL) ? baseURL : nullptr);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory)
{
    if (cfrt::typeOf(filePath) != CFStringGetTypeID())
        return nullptr;
    const QString text = cfrt::stringText(filePath);
    if (pathStyle == kCFURLPOSIXPathStyle)
        return fromPathBytes(text.toUtf8(), isDirectory);
    if (pathStyle == kCFURLHFSPathStyle)
        return fromPathBytes(hfsToPosix(text), isDirectory);
    return nullptr;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory)
{
    if (!buffer || bufLen <= 0)
        return nullptr;
    return fromPathBytes(QByteArray(reinterpret_cast<const char *>(buffer), bufLen), isDirectory);
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef *fsRef)
{
    const cfrt::FSRefResolver resolver = gFSRefResolver.load();
    if (!fsRef || !resolver)
        return nullptr;
    const QByteArray path = resolver(fsRef);
    // Only absolute resolver results are accepted, so a file reference never resolves against the
    // current folder.
    if (!path.startsWith('/'))
        return nullptr;
    struct stat info;
    // Whether the URL ends in "/" depends on the file on disk; a failed stat treats it as a plain
    // file.
    const bool folder = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    return fromPathBytes(path, folder);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer,
                                         CFIndex maxBufLen)
{
    const Url *u = urlOf(url);
    QByteArray path;
    // The size check leaves room for the NUL: "/tmp" needs maxBufLen of at least 5.
    if (!u || !buffer || !pathBytes(*u, resolveAgainstBase, &path) || path.size() >= maxBufLen)
        return false;
    std::memcpy(buffer, path.constData(), size_t(path.size()));
    buffer[path.size()] = 0;
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
{
    const Url *u = urlOf(anURL);
    QByteArray path;
    // The path is never resolved against the base, and only POSIX style is supported.
    if (!u || pathStyle != kCFURLPOSIXPathStyle || !pathBytes(*u, false, &path))
        return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(path.constData()),
                                   path.size(), kCFStringEncodingUTF8, false);
}

CFStringRef CFURLGetString(CFURLRef anURL)
{
    const Url *u = urlOf(anURL);
    // Returns the string the Url owns, without a retain, so it lives only as long as the URL.
    return u ? u->string : nullptr;
}

CFURLRef CFURLGetBaseURL(CFURLRef anURL)
{
    const Url *u = urlOf(anURL);
    return u ? u->base : nullptr;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL)
{
    const Url *u = urlOf(relativeURL);
    if (!u)
        return nullptr;
    // A URL without a base is already absolute and is shared with one more retain.
    if (!u->base)
        return static_cast<CFURLRef>(CFRetain(relativeURL));
    return cfrt::toRef<CFURLRef>(cfrt::create<Url>(u->absolute(), nullptr));
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory)
{
    const Url *u = urlOf(url);
    if (!u || cfrt::typeOf(pathComponent) != CFStringGetTypeID())
        return nullptr;
    // Works on the URL's own text and keeps its base, so a relative result stays relative.
    urltext::Components parts = urltext::split(u->text);
    if (!parts.path.isEmpty() && !parts.path.endsWith(u'/'))
        parts.path += u'/';
    else if (parts.path.isEmpty() && parts.hasAuthority)
        parts.path = QStringLiteral("/");
    parts.path += urltext::encodePath(cfrt::stringText(pathComponent).toUtf8());
    if (isDirectory && !parts.path.endsWith(u'/'))
        parts.path += u'/';
    return make(urltext::join(parts), u->base);
}

Boolean CFURLCanBeDecomposed(CFURLRef anURL)
{
    const Url *u = urlOf(anURL);
    if (!u)
        return false;
    const urltext::Components parts = urltext::split(u->absolute());
    // For example "mailto:x" has a scheme, no authority and no leading "/", so it cannot be
    // decomposed.
    return !parts.hasScheme || parts.hasAuthority || parts.path.startsWith(u'/');
}

CFStringRef CFURLCopyScheme(CFURLRef anURL)
{
    const urltext::Components parts = absoluteParts(anURL);
    return copyOrNull(parts.hasScheme, parts.scheme);
}

CFStringRef CFURLCopyNetLocation(CFURLRef anURL)
{
    const urltext::Components parts = absoluteParts(anURL);
    return copyOrNull(parts.hasAuthority && !parts.authority.isEmpty(), parts.authority);
}

CFStringRef CFURLCopyHostName(CFURLRef anURL)
{
    const urltext::Components parts = absoluteParts(anURL);
    const QString host = parts.host();
    return decodedOrNull(parts.hasAuthority && !host.isEmpty(), host);
}

CFStringRef CFURLCopyUserName(CFURLRef anURL)
{
    const urltext::Components parts = absoluteParts(anURL);
    const QString info = parts.userInfo();
    // A user name exists only when the authority holds "@"; it is the text of the user info before
    // the first ":".
    return decodedOrNull(parts.authority.contains(u'@'), info.section(u':', 0, 0));
}

CFStringRef CFURLCopyPassword(CFURLRef anURL)
{
    const urltext::Components parts = absoluteParts(anURL);
    const QString info = parts.userInfo();
    // Everything after the first ":" of the user info is the password, so any further colons stay
    // in it.
    return decodedOrNull(info.contains(u':'), info.section(u':', 1));
}

CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped)
{
    const Url *u = urlOf(anURL);
    if (!u)
        return nullptr;
    // The URL's own text is used here, not the absolute form, so a query on the base is not seen.
    const urltext::Components parts = urltext::split(u->text);
    if (!parts.hasQuery)
        return nullptr;
    // With no characters to leave escaped, the raw query is returned with every escape kept.
    if (!charactersToLeaveEscaped)
        return cfrt::createString(parts.query);
    const QByteArray bytes =
        urltext::decode(parts.query, cfrt::stringText(charactersToLeaveEscaped));
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()),
                                   bytes.size(), kCFStringEncodingUTF8, false);
}

SInt32 CFURLGetPortNumber(CFURLRef anURL)
{
    // A reference that is not a URL gives -1, the same value as a missing port.
    return urlOf(anURL) ? absoluteParts(anURL).port() : -1;
}
