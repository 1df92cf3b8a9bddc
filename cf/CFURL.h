#pragma once
// Platform URLs: web and file URLs, their components, and the file
// reference a file URL stands for.
#include "cf/CFType.h"
#include "framework/FolderItem.h"

#include <QByteArray>

class CFURL;
using CFURLPtr = std::shared_ptr<CFURL>;

class CFURL : public CFType {
public:
    // The text resolved against base (nil: none); a text that is no valid
    // URL gives a wrapper that holds NULL.
    CFURL(const CFURLPtr &base, const QString &text);
    explicit CFURL(const QString &text);
    // The item's file URL; nil gives a wrapper that holds NULL.
    explicit CFURL(const FolderItemPtr &item);
    CFURL(CFTypeRef ref, bool owned);

    // Never nil: a wrapper that holds NULL gives another one.
    CFURLPtr AbsoluteURL() const;
    CFURLPtr AppendComponent(const QString &component, bool isDirectory) const;
    // nil without a base.
    CFURLPtr BaseURL() const;

    // Components; "" when absent or when the wrapper holds NULL.
    QString Scheme() const;
    QString NetLocation() const;
    QString HostName() const;
    QString UserName() const;
    QString Password() const;
    QString QueryString(const QString &charactersToLeaveEscaped) const;
    // -1 without a port.
    int64_t Port() const;
    bool IsDecomposable() const;
    // The file-system path as text ("" when there is none).
    QString Path(bool resolveAgainstBase) const;
    // The same path as bytes, for file references (no text round trip).
    QByteArray PathBytes(bool resolveAgainstBase) const;
    // The URL's own text, relative to its base.
    QString RelativeURL() const;
    // The complete absolute URL text.
    QString StringValue() const;
    // The file reference of the path (aliases not resolved); nil when there
    // is none, or when the item does not exist and allowMissing is false.
    FolderItemPtr Item(bool first, bool allowMissing) const;

    static uint32_t ClassID();
    static void RegisterWithFactory();
    static CFURLPtr CreateFromHFSPath(const QString &path, bool isDirectory);
    static CFURLPtr CreateFromPOSIXPath(const QString &path, bool isDirectory);
    // block: an 80-byte FSRef; NilObjectException for an empty block.
    static CFURLPtr CreateFromFSRef(const QByteArray &block);

    QVariant VariantValue() const override { return QVariant(StringValue()); }

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }

private:
    CFURL() = default;
    using CopyStringValueDelegate = CFStringRef (*)(const CFURL &url);
    static CFStringRef CopyScheme(const CFURL &url);
    static CFStringRef CopyNetLocation(const CFURL &url);
    static CFStringRef CopyHostName(const CFURL &url);
    static CFStringRef CopyUserName(const CFURL &url);
    static CFStringRef CopyPassword(const CFURL &url);
    static CFStringRef CopyQueryString(const CFURL &url, const QString &leaveEscaped);
    static CFURLPtr CreateFromFilesystemPath(const QString &path, int64_t style, bool isDirectory);
    // The text of a copied string, which is released.
    QString StringValue(CopyStringValueDelegate copy) const;
    static CFURLPtr Adopt(CFTypeRef ref);
};
