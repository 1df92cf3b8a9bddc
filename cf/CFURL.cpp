/*
 * Wraps a CoreFoundation URL in a CFType subclass. Constructors build the URL from text and an
 * optional base, from a folder item, or from a raw reference, and hand it to Constructor with an
 * ownership flag. Public accessors check Reference() first, so a wrapper holding NULL yields an
 * empty string, -1, false or another NULL wrapper instead of calling CoreFoundation. Component
 * getters share one path: a static Copy function returns a new string, and StringValue(copy) turns
 * it into text. New URLs go through Adopt, which owns them; BaseURL borrows its base.
 */
#include "cf/CFURL.h"

#include "cf/CFBundle.h"
#include "cf/CFText.h"
#include "cf/FunctionNotFoundException.h"

#include <thread>

namespace {

// Casts without checking, so callers must already know Reference() is non-NULL.
CFURLRef urlRef(const CFURL &url)
{
    return static_cast<CFURLRef>(url.Reference());
}

} // namespace

CFURL::CFURL(const CFURLPtr &base, const QString &text)
{
    // Empty text is never converted, so no URL is created and the wrapper holds NULL;
    // CFURLCreateWithString also gives NULL for text that is no valid URL.
    const CFStringRef string = text.isEmpty() ? nullptr : cftext::toPlatform(text);
    const CFTypeRef baseRef = IsNil(base) ? nullptr : base->Reference();
    const CFURLRef url =
        string ? CFURLCreateWithString(nullptr, string, static_cast<CFURLRef>(baseRef)) : nullptr;
    // The converted string is owned here and is released once the URL has been made from it.
    if (string)
        CFRelease(string);
    // Ownership of the created URL, NULL included, passes to the wrapper.
    Constructor(url, true);
}

CFURL::CFURL(const QString &text) : CFURL(CFURLPtr(), text) {}

// A nil item gives empty text, which the delegated constructor turns into a wrapper holding NULL.
CFURL::CFURL(const FolderItemPtr &item) : CFURL(item ? item->URLPath() : QString()) {}

CFURL::CFURL(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

// For references got under the Create or Copy rule: the wrapper owns and releases them, and NULL
// still gives a wrapper, never a nil pointer.
CFURLPtr CFURL::Adopt(CFTypeRef ref)
{
    return std::make_shared<CFURL>(ref, true);
}

CFURLPtr CFURL::AbsoluteURL() const
{
    return Adopt(Reference() ? CFURLCopyAbsoluteURL(urlRef(*this)) : nullptr);
}

CFURLPtr CFURL::AppendComponent(const QString &component, bool isDirectory) const
{
    if (!Reference())
        return Adopt(nullptr);
    const CFStringRef string = cftext::toPlatform(component);
    const CFURLRef url =
        CFURLCreateCopyAppendingPathComponent(nullptr, urlRef(*this), string, isDirectory);
    // The appended component has been copied into the new URL, so the temporary string is
    // released.
    CFRelease(string);
    return Adopt(url);
}

CFURLPtr CFURL::BaseURL() const
{
    const CFURLRef base = Reference() ? CFURLGetBaseURL(urlRef(*this)) : nullptr;
    // CFURLGetBaseURL follows the Get rule, so the base is wrapped with owned false; a missing
    // base gives nil, unlike AbsoluteURL.
    return base ? std::make_shared<CFURL>(base, false) : nullptr;
}

CFStringRef CFURL::CopyScheme(const CFURL &url)
{
    return CFURLCopyScheme(urlRef(url));
}

CFStringRef CFURL::CopyNetLocation(const CFURL &url)
{
    return CFURLCopyNetLocation(urlRef(url));
}

CFStringRef CFURL::CopyHostName(const CFURL &url)
{
    return CFURLCopyHostName(urlRef(url));
}

CFStringRef CFURL::CopyUserName(const CFURL &url)
{
    return CFURLCopyUserName(urlRef(url));
}

CFStringRef CFURL::CopyPassword(const CFURL &url)
{
    return CFURLCopyPassword(urlRef(url));
}

CFStringRef CFURL::CopyQueryString(const CFURL &url, const QString &leaveEscaped)
{
    // An empty set is passed as NULL; a converted set is released after the copy.
    const CFStringRef keep = leaveEscaped.isEmpty() ? nullptr : cftext::toPlatform(leaveEscaped);
    const CFStringRef query = CFURLCopyQueryString(urlRef(url), keep);
    if (keep)
        CFRelease(keep);
    return query;
}

QString CFURL::StringValue(CopyStringValueDelegate copy) const
{
    // The Copy delegates cast through urlRef without checking, so they run only after this NULL
    // check.
    return Reference() ? cftext::takeText(copy(*this)) : QString();
}

QString CFURL::Scheme() const
{
    return StringValue(&CFURL::CopyScheme);
}

QString CFURL::NetLocation() const
{
    return StringValue(&CFURL::CopyNetLocation);
}

QString CFURL::HostName() const
{
    return StringValue(&CFURL::CopyHostName);
}

QString CFURL::UserName() const
{
    return StringValue(&CFURL::CopyUserName);
}

QString CFURL::Password() const
{
    return StringValue(&CFURL::CopyPassword);
}

QString CFURL::QueryString(const QString &charactersToLeaveEscaped) const
{
    return Reference() ? cftext::takeText(CopyQueryString(*this, charactersToLeaveEscaped))
                       : QString();
}

int64_t CFURL::Port() const
{
    // CFURLGetPortNumber also gives -1 for a URL without a port.
    return Reference() ? int64_t(CFURLGetPortNumber(urlRef(*this))) : -1;
}

bool CFURL::IsDecomposable() const
{
    return Reference() && CFURLCanBeDecomposed(urlRef(*this));
}

QByteArray CFURL::PathBytes(bool resolveAgainstBase) const
{
    if (!Reference())
        return {};
    // Up to seven attempts, doubling the buffer from 1 KiB to 64 KiB.
    for (qsizetype size = 1024; size <= 65536; size *= 2) {
        QByteArray buffer(size, '\0');
        // Returns false when the buffer is too small or the URL has no file-system path, so a path
        // over 65536 bytes and a pathless URL both end in empty bytes.
        if (CFURLGetFileSystemRepresentation(urlRef(*this), resolveAgainstBase,
                                             reinterpret_cast<UInt8 *>(buffer.data()), size)) {
            // The representation is NUL-terminated: a 10-byte path in the 1024-byte buffer is cut
            // to 10 bytes.
            buffer.truncate(qsizetype(qstrlen(buffer.constData())));
            return buffer;
        }
        std::this_thread::yield();
    }
    return {};
}

QString CFURL::Path(bool resolveAgainstBase) const
{
    return QString::fromUtf8(PathBytes(resolveAgainstBase));
}

QString CFURL::RelativeURL() const
{
    // Get rule: the URL keeps its string, so it is not released here.
    return Reference() ? cftext::toText(CFURLGetString(urlRef(*this))) : QString();
}

QString CFURL::StringValue() const
{
    // Made absolute first, so a URL with a base gives base and relative text joined into one
    // string.
    return Reference() ? AbsoluteURL()->RelativeURL() : QString();
}

FolderItemPtr CFURL::Item(bool /*first*/, bool allowMissing) const
{
    try {
        if (!Reference())
            return nullptr;
        const QByteArray path = PathBytes(true);
        if (path.isEmpty())
            return nullptr;
        // The path is resolved against the base, and any exception on the way gives nil.
        FolderItemPtr item = FolderItem::fromNativePath(path);
        if (!item)
            return nullptr;
        return item->Exists() || allowMissing ? item : nullptr;
    } catch (...) {
        return nullptr;
    }
}

uint32_t CFURL::ClassID()
{
    // Initialised once, on the first call.
    static const auto id = static_cast<uint32_t>(CFURLGetTypeID());
    return id;
}

void CFURL::RegisterWithFactory()
{
    // Every reference the factory meets with this type id is wrapped as owned.
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFURL>(ref, true); });
}

CFURLPtr CFURL::CreateFromFilesystemPath(const QString &path, int64_t style, bool isDirectory)
{
    using Create = CFURLRef (*)(CFAllocatorRef, CFStringRef, CFURLPathStyle, Boolean);
    // Looked up by name at run time; a missing function throws instead of being called through
    // NULL.
    const auto create = reinterpret_cast<Create>(
        Carbon::Bundle()->FunctionPointerForName(QStringLiteral("CFURLCreateWithFileSystemPath")));
    if (!create)
        throw FunctionNotFoundException(QStringLiteral("CFURLCreateWithFileSystemPath"),
                                        QStringLiteral("Carbon.framework"));
    // An empty path gives a wrapper holding NULL without calling the function.
    const CFStringRef string = path.isEmpty() ? nullptr : cftext::toPlatform(path);
    const CFURLRef url = string ? create(nullptr, string, style, isDirectory) : nullptr;
    if (string)
        CFRelease(string);
    return Adopt(url);
}

CFURLPtr CFURL::CreateFromHFSPath(const QString &path, bool isDirectory)
{
    return CreateFromFilesystemPath(path, kCFURLHFSPathStyle, isDirectory);
}

CFURLPtr CFURL::CreateFromPOSIXPath(const QString &path, bool isDirectory)
{
    return CreateFromFilesystemPath(path, kCFURLPOSIXPathStyle, isDirectory);
}

CFURLPtr CFURL::CreateFromFSRef(const QByteArray &block)
{
    if (block.isEmpty())
        throw NilObjectException();
    // An empty block throws, a shorter one gives a NULL wrapper, and only a block of at least 80
    // bytes is read as an FSRef.
    if (block.size() < 80)
        return Adopt(nullptr);
    return Adopt(CFURLCreateFromFSRef(nullptr, reinterpret_cast<const FSRef *>(block.constData())));
}
