/*
 * Stream objects wrap a cfstream engine (file, caller memory or socket) in a
 * cfstream::StreamState, and one struct serves both the read and the write stream types, told
 * apart only by type id. Each public call resolves its reference through reader() or writer(),
 * locks that stream's mutex, and hands the work to the state or its engine. A reference of the
 * wrong type or NULL resolves to no stream, so the call returns its failure value instead of
 * touching memory. Socket pairs share one SocketPtr, held by both streams, and property access
 * matches property names by their text.
 */
#include "corefoundation/CFStream.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/StreamEngine.h"

#include <QMutex>

#include <climits>

namespace {

struct Stream : cfrt::Object {
    Stream(CFTypeID type, std::unique_ptr<cfstream::Engine> engine,
           cfstream::SocketPtr socket = nullptr)
        : Object(type), state(std::move(engine)), socket(std::move(socket))
    {
    }
    // Runs the same close as the public close calls, so a stream released while still open is
    // closed here.
    ~Stream() override { state.close(); }

    // For example "<CFReadStream status 2>" for an open read stream.
    QString description() const override
    {
        return QStringLiteral("<%1 status %2>")
            .arg(QLatin1String(cfrt::className(typeID)))
            .arg(long(state.status()));
    }

    // A stream is used by one thread at a time, but nothing stops two; the
    // lock keeps the state machine whole.
    mutable QMutex mutex;
    cfstream::StreamState state;
    // Null for file and memory streams. It is kept apart from the engine so that copyProperty can
    // ask it for the remote host and port.
    cfstream::SocketPtr socket;
};

// nullptr for NULL or for a stream of the other direction, because cfrt::cast compares type ids. A
// write stream handed to a read call therefore fails like NULL.
Stream *streamOf(CFTypeRef ref, CFTypeID type)
{
    return cfrt::cast<Stream>(ref, type);
}

Stream *reader(CFReadStreamRef ref)
{
    return streamOf(ref, CFReadStreamGetTypeID());
}

Stream *writer(CFWriteStreamRef ref)
{
    return streamOf(ref, CFWriteStreamGetTypeID());
}

// Matches any CFString with this text, not only a shared constant. A NULL name or one of another
// type never matches.
bool isProperty(CFStringRef name, const char *wanted)
{
    return cfrt::typeOf(name) == CFStringGetTypeID() &&
           cfrt::stringText(name) == QLatin1String(wanted);
}

// Zero-fills PATH_MAX + 1 bytes and then cuts at the first NUL, so "/tmp/a" leaves six bytes. A
// failed conversion gives an empty array, and the creators then return NULL.
QByteArray filePath(CFURLRef url)
{
    QByteArray buffer(PATH_MAX + 1, '\0');
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(buffer.data()),
                                          buffer.size()))
        return {};
    buffer.truncate(qsizetype(qstrlen(buffer.constData())));
    return buffer;
}

template <class Ref>
Ref make(CFTypeID type, std::unique_ptr<cfstream::Engine> engine,
         cfstream::SocketPtr socket = nullptr)
{
    return cfrt::toRef<Ref>(cfrt::create<Stream>(type, std::move(engine), std::move(socket)));
}

// Either output pointer may be null to skip that side. When the socket is null, each requested
// output is set to NULL rather than left as it was.
void makePair(const cfstream::SocketPtr &socket, CFReadStreamRef *readStream,
              CFWriteStreamRef *writeStream)
{
    if (readStream)
        *readStream = socket ? make<CFReadStreamRef>(CFReadStreamGetTypeID(),
                                                     cfstream::socketReader(socket), socket)
                             : nullptr;
    if (writeStream)
        *writeStream = socket ? make<CFWriteStreamRef>(CFWriteStreamGetTypeID(),
                                                       cfstream::socketWriter(socket), socket)
                              : nullptr;
}

// NULL unless the stream is in the error status. The code comes from the state and is reported in
// the POSIX domain.
CFErrorRef copyError(Stream *s)
{
    if (!s)
        return nullptr;
    QMutexLocker lock(&s->mutex);
    if (s->state.status() != cfstream::kError)
        return nullptr;
    return CFErrorCreate(nullptr, kCFErrorDomainPOSIX, s->state.error(), nullptr);
}

// Each property hands back a new object owned by the caller, or NULL when the engine or socket has
// no value. The native handle is the descriptor's raw int bytes, so it is sizeof(int) bytes long.
// An empty host name or a negative port also count as absent.
CFTypeRef copyProperty(Stream *s, CFStringRef name)
{
    if (!s)
        return nullptr;
    QMutexLocker lock(&s->mutex);
    cfstream::Engine &engine = s->state.engine();
    if (isProperty(name, "kCFStreamPropertyFileCurrentOffset")) {
        const std::optional<int64_t> offset = engine.offset();
        if (!offset)
            return nullptr;
        const SInt64 value = *offset;
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }
    if (isProperty(name, "kCFStreamPropertyDataWritten")) {
        const std::optional<QByteArray> bytes = engine.written();
        return bytes ? CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes->constData()),
                                    bytes->size())
                     : nullptr;
    }
    if (isProperty(name, "kCFStreamPropertySocketNativeHandle")) {
        const CFSocketNativeHandleValue fd = engine.nativeHandle();
        return fd < 0 ? nullptr
                      : CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(&fd), sizeof fd);
    }
    if (isProperty(name, "kCFStreamPropertySocketRemoteHostName")) {
        const QByteArray host = cfstream::socketRemoteHost(s->socket);
        return host.isEmpty() ? nullptr : cfrt::createString(QString::fromUtf8(host));
    }
    if (isProperty(name, "kCFStreamPropertySocketRemotePortNumber")) {
        const SInt32 port = cfstream::socketRemotePort(s->socket);
        return port < 0 ? nullptr : CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
    }
    return nullptr;
}

// Append and replace-empty-only are accepted only while the stream is still unopened. The offset
// may be set in any status, and the engine decides whether it applies. A number that
// CFNumberGetValue cannot give as SInt64 is refused before the engine sees it. A NULL value always
// fails.
Boolean setProperty(Stream *s, CFStringRef name, CFTypeRef value)
{
    if (!s || !value)
        return false;
    QMutexLocker lock(&s->mutex);
    cfstream::Engine &engine = s->state.engine();
    if (isProperty(name, "kCFStreamPropertyAppendToFile") &&
        cfrt::typeOf(value) == CFBooleanGetTypeID() && s->state.status() == cfstream::kNotOpen)
        return engine.setAppend(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (isProperty(name, "TarveloStreamPropertyReplaceEmptyFileOnly") &&
        cfrt::typeOf(value) == CFBooleanGetTypeID() && s->state.status() == cfstream::kNotOpen)
        return engine.setReplaceEmptyOnly(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (isProperty(name, "kCFStreamPropertyFileCurrentOffset") &&
        cfrt::typeOf(value) == CFNumberGetTypeID()) {
        SInt64 offset = 0;
        return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &offset) &&
               engine.setOffset(offset);
    }
    return false;
}

} // namespace

// The address of a private static byte gives a unique non-null value. The creators here never free
// the caller's bytes, so only its identity counts.
const CFAllocatorRef kCFAllocatorNull = [] {
    static const char marker = 0;
    return reinterpret_cast<CFAllocatorRef>(&marker);
}();

// Registered on the first call only; every later call returns the same id.
CFTypeID CFReadStreamGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFReadStream");
    return id;
}

CFTypeID CFWriteStreamGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFWriteStream");
    return id;
}

// A URL with no file-system path fails here before any engine is made.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL)
{
    const QByteArray path = filePath(fileURL);
    if (path.isEmpty())
        return nullptr;
    return make<CFReadStreamRef>(CFReadStreamGetTypeID(), cfstream::fileReader(path));
}

// A negative length is refused, and null bytes are allowed only with length 0. So (nullptr, 0)
// makes an empty stream, while (nullptr, 5) returns NULL.
CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef, const UInt8 *bytes,
                                                  CFIndex length, CFAllocatorRef)
{
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    return make<CFReadStreamRef>(CFReadStreamGetTypeID(), cfstream::memoryReader(bytes, length));
}

CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL)
{
    const QByteArray path = filePath(fileURL);
    if (path.isEmpty())
        return nullptr;
    return make<CFWriteStreamRef>(CFWriteStreamGetTypeID(), cfstream::fileWriter(path));
}

// The same rule as the memory reader: a null buffer is valid only with capacity 0.
CFWriteStreamRef CFWriteStreamCreateWithBuffer(CFAllocatorRef, UInt8 *buffer,
                                               CFIndex bufferCapacity)
{
    if (bufferCapacity < 0 || (!buffer && bufferCapacity > 0))
        return nullptr;
    return make<CFWriteStreamRef>(CFWriteStreamGetTypeID(),
                                  cfstream::memoryWriter(buffer, bufferCapacity));
}

// A negative descriptor gives NULL streams.
void CFStreamCreatePairWithSocket(CFAllocatorRef, CFSocketNativeHandleValue sock,
                                  CFReadStreamRef *readStream, CFWriteStreamRef *writeStream)
{
    makePair(sock >= 0 ? cfstream::nativeSocket(sock) : nullptr, readStream, writeStream);
}

// A NULL or non-string host reads as empty text and is refused, as is a port above 65535, since
// the port is narrowed to uint16_t. Port 70000 therefore gives NULL streams rather than port 4464.
void CFStreamCreatePairWithSocketToHost(CFAllocatorRef, CFStringRef host, UInt32 port,
                                        CFReadStreamRef *readStream, CFWriteStreamRef *writeStream)
{
    const QString name = cfrt::stringText(host);
    const bool usable = !name.isEmpty() && port <= 65535;
    makePair(usable ? cfstream::hostSocket(name.toUtf8(), uint16_t(port)) : nullptr, readStream,
             writeStream);
}

// The address bytes are copied out of the CFData before the socket is built. A missing signature
// or a non-data address leaves the socket null, so the outputs become NULL.
void CFStreamCreatePairWithPeerSocketSignature(CFAllocatorRef,
                                               const CFSocketSignatureRecord *signature,
                                               CFReadStreamRef *readStream,
                                               CFWriteStreamRef *writeStream)
{
    cfstream::SocketPtr socket;
    if (signature && cfrt::typeOf(signature->address) == CFDataGetTypeID()) {
        const QByteArray address(
            reinterpret_cast<const char *>(CFDataGetBytePtr(signature->address)),
            CFDataGetLength(signature->address));
        socket = cfstream::signatureSocket(signature->protocolFamily, signature->socketType,
                                           signature->protocol, address);
    }
    makePair(socket, readStream, writeStream);
}

// A bad reference reports the error status rather than a separate failure value.
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream)
{
    Stream *s = reader(stream);
    if (!s)
        return kCFStreamStatusError;
    QMutexLocker lock(&s->mutex);
    return s->state.status();
}

CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream)
{
    Stream *s = writer(stream);
    if (!s)
        return kCFStreamStatusError;
    QMutexLocker lock(&s->mutex);
    return s->state.status();
}

// NULL for a bad reference as well as for a stream without an error.
CFErrorRef CFReadStreamCopyError(CFReadStreamRef stream)
{
    return copyError(reader(stream));
}

CFErrorRef CFWriteStreamCopyError(CFWriteStreamRef stream)
{
    return copyError(writer(stream));
}

// Opening goes through the state, which owns the status transitions; a bad reference returns
// false.
Boolean CFReadStreamOpen(CFReadStreamRef stream)
{
    Stream *s = reader(stream);
    if (!s)
        return false;
    QMutexLocker lock(&s->mutex);
    return s->state.open();
}

Boolean CFWriteStreamOpen(CFWriteStreamRef stream)
{
    Stream *s = writer(stream);
    if (!s)
        return false;
    QMutexLocker lock(&s->mutex);
    return s->state.open();
}

// Only write streams can be discarded. A read reference makes this do nothing, as does NULL.
void CFWriteStreamDiscard(CFWriteStreamRef stream)
{
    if (Stream *s = writer(stream)) {
        QMutexLocker lock(&s->mutex);
        s->state.discard();
    }
}

// Ignores NULL and write streams.
void CFReadStreamClose(CFReadStreamRef stream)
{
    if (Stream *s = reader(stream)) {
        QMutexLocker lock(&s->mutex);
        s->state.close();
    }
}

void CFWriteStreamClose(CFWriteStreamRef stream)
{
    if (Stream *s = writer(stream)) {
        QMutexLocker lock(&s->mutex);
        s->state.close();
    }
}

// -1 for a bad reference, matching the state's own failure value for reads.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8 *buffer, CFIndex bufferLength)
{
    Stream *s = reader(stream);
    if (!s)
        return -1;
    QMutexLocker lock(&s->mutex);
    return s->state.read(buffer, bufferLength);
}

// -1 for a bad reference; otherwise the state's count, which is 0 once a memory buffer is full.
CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8 *buffer, CFIndex bufferLength)
{
    Stream *s = writer(stream);
    if (!s)
        return -1;
    QMutexLocker lock(&s->mutex);
    return s->state.write(buffer, bufferLength);
}

// false for a bad reference, so callers polling this never block on it.
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream)
{
    Stream *s = reader(stream);
    if (!s)
        return false;
    QMutexLocker lock(&s->mutex);
    return s->state.hasBytesAvailable();
}

Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream)
{
    Stream *s = writer(stream);
    if (!s)
        return false;
    QMutexLocker lock(&s->mutex);
    return s->state.canAcceptBytes();
}

// Both directions share one property table, so a read stream also answers names such as the
// written data, and it returns NULL when its engine has no such value.
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef propertyName)
{
    return copyProperty(reader(stream), propertyName);
}

CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStringRef propertyName)
{
    return copyProperty(writer(stream), propertyName);
}

// Setting goes through the same table for both directions, and the engine accepts or refuses each
// setting.
Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef propertyName,
                                CFTypeRef propertyValue)
{
    return setProperty(reader(stream), propertyName, propertyValue);
}

Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef propertyName,
                                 CFTypeRef propertyValue)
{
    return setProperty(writer(stream), propertyName, propertyValue);
}
