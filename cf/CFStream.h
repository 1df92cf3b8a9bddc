#pragma once
// Byte streams over files, memory blocks and sockets. Destroying a stream
// wrapper closes the stream. Failures are reported through the Booleans,
// counts and Status, never raised.
#include "cf/CFSocket.h"
#include "cf/CFType.h"
#include "cf/CFURL.h"

#include <QByteArray>

class CFReadStream;
class CFWriteStream;
using CFReadStreamPtr = std::shared_ptr<CFReadStream>;
using CFWriteStreamPtr = std::shared_ptr<CFWriteStream>;

class CFStream : public CFType {
public:
    ~CFStream() override = default;

    virtual void Close() {}
    virtual CFTypePtr GetProperty(const QString &name) const;
    bool HadError() const { return Status() == 7; }
    // At end, closed or failed.
    bool IsAtEnd() const { return Status() >= 5; }
    // Open, reading, writing or at end (not while opening).
    bool IsOpen() const { return Status() >= 2 && Status() <= 5; }
    virtual bool Open() { return false; }
    virtual bool SetProperty(const QString &name, const CFTypePtr &value);
    // The platform status (0 not open ... 7 error).
    int64_t Status() const { return GetStatusEvent(); }

    // The platform's property names, each retained for the caller.
    static CFStringRef kPropertyAppendToFile();
    static CFStringRef kPropertyDataWritten();
    static CFStringRef kPropertyFileCurrentOffset();
    static CFStringRef kPropertySocketNativeHandle();
    static CFStringRef kPropertySocketRemoteHostName();
    static CFStringRef kPropertySocketRemotePortNumber();

    // A connected pair, read stream first; each adopts its platform stream.
    static void NewBoundPairFromHostAddress(const QString &host, int64_t port,
                                            CFReadStreamPtr &readStream,
                                            CFWriteStreamPtr &writeStream);
    static void NewBoundPairFromNativeSocket(CFSocketNativeHandle handle,
                                             CFReadStreamPtr &readStream,
                                             CFWriteStreamPtr &writeStream);
    // NilObjectException for a nil signature.
    static void NewBoundPairFromSocket(const CFSocketSignaturePtr &signature,
                                       CFReadStreamPtr &readStream, CFWriteStreamPtr &writeStream);

protected:
    CFStream() = default;
    // The GetStatus event; 0 when a class does not answer it.
    virtual int64_t GetStatusEvent() const { return 0; }

    // The caller's block of a stream over memory, kept alive with it.
    QByteArray mData;

private:
    static bool NewBoundPair(CFReadStreamPtr &, CFWriteStreamPtr &, int64_t) { return false; }
};

class CFReadStream : public CFStream {
public:
    explicit CFReadStream(CFSocketNativeHandle handle);
    // NilObjectException for a nil URL.
    explicit CFReadStream(const CFURLPtr &url);
    // Reads the block in place; the wrapper keeps it.
    explicit CFReadStream(const QByteArray &block);
    CFReadStream(CFTypeRef ref, bool owned);
    ~CFReadStream() override;

    void Close() override;
    CFTypePtr GetProperty(const QString &name) const override;
    bool Open() override;
    bool SetProperty(const QString &name, const CFTypePtr &value) override;
    bool HasDataAvailable() const;
    // Up to count bytes (at least 1, at most kReadChunk per call); false
    // with empty text on an error, true with empty text at the end.
    bool Read(int64_t count, QByteArray &text);
    static constexpr int64_t kReadChunk = 1024 * 1024;

    static uint32_t ClassID();

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }
    int64_t GetStatusEvent() const override;

private:
    CFReadStreamRef Ref() const
    {
        return static_cast<CFReadStreamRef>(const_cast<void *>(Reference()));
    }
};

class CFWriteStream : public CFStream {
public:
    explicit CFWriteStream(CFSocketNativeHandle handle);
    // NilObjectException for a nil URL. Writing starts at the beginning of
    // the file unless append is set; then the file is replaced when the
    // stream closes, and HadError after Close tells that it could not be.
    CFWriteStream(const CFURLPtr &url, bool append);
    // Writes into the block; the wrapper keeps it (read it back with Data).
    explicit CFWriteStream(const QByteArray &block);
    CFWriteStream(CFTypeRef ref, bool owned);
    ~CFWriteStream() override;

    void Close() override;
    // Ends the stream without replacing its file, which keeps its old
    // contents; any other stream is closed.
    void Discard();
    CFTypePtr GetProperty(const QString &name) const override;
    bool Open() override;
    bool SetProperty(const QString &name, const CFTypePtr &value) override;
    bool IsReady() const;
    // Bytes written; negative on an error.
    int64_t Write(const QByteArray &text);
    // The block of a stream over memory, as written so far.
    const QByteArray &Data() const { return mData; }

    static uint32_t ClassID();

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }
    int64_t GetStatusEvent() const override;

private:
    CFWriteStreamRef Ref() const
    {
        return static_cast<CFWriteStreamRef>(const_cast<void *>(Reference()));
    }
};
