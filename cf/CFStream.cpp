/*
 * Implements the stream wrappers over the platform's read and write streams. Each constructor
 * creates or takes a platform stream and hands it to Constructor, which checks its type and keeps
 * one count. If creation fails, the wrapper holds NULL, and every method then answers false, 0, -1
 * or a NULL-holding wrapper instead of calling the platform. Memory streams keep their block in
 * mData for the wrapper's lifetime. Property access converts names through the Name holder, and
 * the property-name getters return platform constants looked up once and retained on each call.
 */
#include "cf/CFStream.h"

#include "cf/CFBoolean.h"
#include "cf/CFBundle.h"
#include "cf/CFText.h"

#include <algorithm>

namespace {

// A property name as a platform string, released with the holder.
struct Name {
    // The string is created here and released by the destructor, so a property call's key is freed
    // even when the call throws; copying is deleted so the release happens exactly once.
    explicit Name(const QString &text) : ref(cftext::toPlatform(text)) {}
    ~Name()
    {
        if (ref)
            CFRelease(ref);
    }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;
    CFStringRef ref;
};

CFURLRef urlOf(const CFURLPtr &url)
{
    // Only a missing pointer is refused here; a wrapper holding NULL passes its NULL on to the
    // platform.
    if (!url)
        throw NilObjectException();
    return static_cast<CFURLRef>(url->Reference());
}

CFStringRef cachedConstant(const char *symbol)
{
    // Filled once on first use (thread-safe static), kept for the process.
    return CoreFoundation::CFConstant(QLatin1String(symbol));
}

CFStringRef retained(CFStringRef string)
{
    // Adds the count the caller will release, so the cached constant itself is never given up.
    return string ? static_cast<CFStringRef>(CFRetain(string)) : nullptr;
}

} // namespace

CFTypePtr CFStream::GetProperty(const QString &) const
{
    // The base class answers no property; the read and write classes override both.
    return nullptr;
}

bool CFStream::SetProperty(const QString &, const CFTypePtr &)
{
    return false;
}

CFStringRef CFStream::kPropertyAppendToFile()
{
    // The static is filled on the first call of this getter only; each call hands the caller one
    // count to release.
    static const CFStringRef s = cachedConstant("kCFStreamPropertyAppendToFile");
    return retained(s);
}

CFStringRef CFStream::kPropertyDataWritten()
{
    static const CFStringRef s = cachedConstant("kCFStreamPropertyDataWritten");
    return retained(s);
}

CFStringRef CFStream::kPropertyFileCurrentOffset()
{
    static const CFStringRef s = cachedConstant("kCFStreamPropertyFileCurrentOffset");
    return retained(s);
}

CFStringRef CFStream::kPropertySocketNativeHandle()
{
    static const CFStringRef s = cachedConstant("kCFStreamPropertySocketNativeHandle");
    return retained(s);
}

CFStringRef CFStream::kPropertySocketRemoteHostName()
{
    static const CFStringRef s = cachedConstant("kCFStreamPropertySocketRemoteHostName");
    return retained(s);
}

CFStringRef CFStream::kPropertySocketRemotePortNumber()
{
    static const CFStringRef s = cachedConstant("kCFStreamPropertySocketRemotePortNumber");
    return retained(s);
}

void CFStream::NewBoundPairFromHostAddress(const QString &host, int64_t port,
                                           CFReadStreamPtr &readStream,
                                           CFWriteStreamPtr &writeStream)
{
    const CFStringRef name = cftext::toPlatform(host);
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    // If the pair cannot be created, in and out stay null and both wrappers below hold NULL; the
    // port is cut to 32 bits.
    CFStreamCreatePairWithSocketToHost(nullptr, name, UInt32(port), &in, &out);
    // The host string is released right after the call, which has no further use of this count.
    CFRelease(name);
    // Owned true: each wrapper adopts the count the create call returned.
    readStream = std::make_shared<CFReadStream>(in, true);
    writeStream = std::make_shared<CFWriteStream>(out, true);
}

void CFStream::NewBoundPairFromNativeSocket(CFSocketNativeHandle handle,
                                            CFReadStreamPtr &readStream,
                                            CFWriteStreamPtr &writeStream)
{
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    CFStreamCreatePairWithSocket(nullptr, CFSocketNativeHandleValue(handle.handle), &in, &out);
    readStream = std::make_shared<CFReadStream>(in, true);
    writeStream = std::make_shared<CFWriteStream>(out, true);
}

void CFStream::NewBoundPairFromSocket(const CFSocketSignaturePtr &signature,
                                      CFReadStreamPtr &readStream, CFWriteStreamPtr &writeStream)
{
    if (!signature)
        throw NilObjectException();
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    // The record bytes are passed in place from the signature the caller still holds.
    CFStreamCreatePairWithPeerSocketSignature(
        nullptr, static_cast<const CFSocketSignatureRecord *>(signature->Reference()), &in, &out);
    readStream = std::make_shared<CFReadStream>(in, true);
    writeStream = std::make_shared<CFWriteStream>(out, true);
}

// CFReadStream

CFReadStream::CFReadStream(CFSocketNativeHandle handle)
{
    CFReadStreamRef in = nullptr;
    // Asks for the read half only by passing null for the write half.
    CFStreamCreatePairWithSocket(nullptr, CFSocketNativeHandleValue(handle.handle), &in, nullptr);
    Constructor(in, true);
}

CFReadStream::CFReadStream(const CFURLPtr &url)
{
    Constructor(CFReadStreamCreateWithFile(nullptr, urlOf(url)), true);
}

CFReadStream::CFReadStream(const QByteArray &block)
{
    mData = block;
    // The stream reads mData's bytes without copying; kCFAllocatorNull tells it not to free them,
    // and mData keeps them alive as long as the wrapper.
    Constructor(CFReadStreamCreateWithBytesNoCopy(
                    nullptr, reinterpret_cast<const UInt8 *>(mData.constData()), mData.size(),
                    kCFAllocatorNull),
                true);
}

CFReadStream::CFReadStream(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFReadStream::~CFReadStream()
{
    // Closes the stream before CFType's destructor gives back the count, so it is closed even if
    // other references to it remain.
    Close();
}

uint32_t CFReadStream::ClassID()
{
    // Looked up once and kept for the process.
    static const auto id = static_cast<uint32_t>(CFReadStreamGetTypeID());
    return id;
}

int64_t CFReadStream::GetStatusEvent() const
{
    // 0 (not open) when the wrapper holds NULL.
    return Reference() ? CFReadStreamGetStatus(Ref()) : 0;
}

void CFReadStream::Close()
{
    if (Reference())
        CFReadStreamClose(Ref());
}

bool CFReadStream::Open()
{
    return Reference() && CFReadStreamOpen(Ref());
}

bool CFReadStream::HasDataAvailable() const
{
    return Reference() && CFReadStreamHasBytesAvailable(Ref());
}

bool CFReadStream::Read(int64_t count, QByteArray &text)
{
    // A read may return fewer bytes than asked, so a huge count needs no
    // buffer of its size: one read goes through at most kReadChunk bytes.
    const int64_t size = std::clamp<int64_t>(count, 1, kReadChunk);
    QByteArray buffer(size, Qt::Uninitialized);
    // A NULL stream gives -1 so it takes the error path below.
    const CFIndex n =
        Reference() ? CFReadStreamRead(Ref(), reinterpret_cast<UInt8 *>(buffer.data()), size) : -1;
    if (n < 0) {
        text.clear();
        return false;
    }
    // Keeps only the n bytes the read filled; n of 0 is the end of the stream, which returns true
    // with empty text.
    buffer.truncate(n);
    text = buffer;
    return true;
}

CFTypePtr CFReadStream::GetProperty(const QString &name) const
{
    const Name key(name);
    // A Copy result carries a count, so it is adopted as owned; a missing property or a NULL
    // stream gives a NULL-holding wrapper, and mutability 0 asks for immutable classes.
    return NewObject(Reference() ? CFReadStreamCopyProperty(Ref(), key.ref) : nullptr, true, 0);
}

bool CFReadStream::SetProperty(const QString &name, const CFTypePtr &value)
{
    if (!value)
        throw NilObjectException();
    const Name key(name);
    return Reference() && CFReadStreamSetProperty(Ref(), key.ref, value->Reference());
}

// CFWriteStream

CFWriteStream::CFWriteStream(CFSocketNativeHandle handle)
{
    CFWriteStreamRef out = nullptr;
    // Asks for the write half only by passing null for the read half.
    CFStreamCreatePairWithSocket(nullptr, CFSocketNativeHandleValue(handle.handle), nullptr, &out);
    Constructor(out, true);
}

CFWriteStream::CFWriteStream(const CFURLPtr &url, bool append)
{
    Constructor(CFWriteStreamCreateWithFile(nullptr, urlOf(url)), true);
    // The property is set here, before any Open. The name is fetched retained, turned into text
    // and released; SetProperty then builds a platform string from that text again.
    if (append) {
        const CFStringRef name = kPropertyAppendToFile();
        const QString text = cftext::toText(name);
        if (name)
            CFRelease(name);
        SetProperty(text, CFBoolean::GetTrue());
    }
}

CFWriteStream::CFWriteStream(const QByteArray &block)
{
    mData = block;
    mData.detach(); // written in place: the caller's copy stays as it was
    // The stream's capacity is mData's size when constructed, so an empty block leaves no room to
    // write.
    Constructor(CFWriteStreamCreateWithBuffer(nullptr, reinterpret_cast<UInt8 *>(mData.data()),
                                              mData.size()),
                true);
}

CFWriteStream::CFWriteStream(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

CFWriteStream::~CFWriteStream()
{
    // As for the read stream: closed before the count is given back.
    Close();
}

uint32_t CFWriteStream::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFWriteStreamGetTypeID());
    return id;
}

int64_t CFWriteStream::GetStatusEvent() const
{
    // 0 (not open) when the wrapper holds NULL.
    return Reference() ? CFWriteStreamGetStatus(Ref()) : 0;
}

void CFWriteStream::Discard()
{
    if (Reference())
        CFWriteStreamDiscard(Ref());
}

void CFWriteStream::Close()
{
    if (Reference())
        CFWriteStreamClose(Ref());
}

bool CFWriteStream::Open()
{
    return Reference() && CFWriteStreamOpen(Ref());
}

bool CFWriteStream::IsReady() const
{
    return Reference() && CFWriteStreamCanAcceptBytes(Ref());
}

int64_t CFWriteStream::Write(const QByteArray &text)
{
    // -1 matches the platform's error result, so callers test one sign for both cases.
    if (!Reference())
        return -1;
    // The platform may take fewer bytes than text holds; the returned count tells how many.
    return CFWriteStreamWrite(Ref(), reinterpret_cast<const UInt8 *>(text.constData()),
                              text.size());
}

CFTypePtr CFWriteStream::GetProperty(const QString &name) const
{
    const Name key(name);
    // Adopted as owned, as in the read stream; NULL gives a NULL-holding wrapper.
    return NewObject(Reference() ? CFWriteStreamCopyProperty(Ref(), key.ref) : nullptr, true, 0);
}

bool CFWriteStream::SetProperty(const QString &name, const CFTypePtr &value)
{
    if (!value)
        throw NilObjectException();
    const Name key(name);
    return Reference() && CFWriteStreamSetProperty(Ref(), key.ref, value->Reference());
}
