/*
 * Implements the status machine shared by every CF stream, plus the memory and socket engines
 * behind it. StreamState forwards each call to its Engine. It keeps kReading or kWriting during a
 * transfer. Afterwards it settles on kOpen, or on kAtEnd when a nonzero request moved nothing, or
 * on kError with the errno kept. The two SocketEngines of a pair share one Socket through a shared
 * pointer. Whichever opens first connects it, and later opens reuse that descriptor or the
 * remembered connect error.
 */
#include "corefoundation/StreamEngine.h"

#include "forks/FileBytes.h"

#include <QMutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cfstream {

bool StreamState::open()
{
    // Opening works only from kNotOpen. A second call returns false without touching the engine.
    if (mStatus != kNotOpen)
        return false;
    mStatus = kOpening;
    mError = mEngine->open();
    mStatus = mError == 0 ? kOpen : kError;
    return mError == 0;
}

void StreamState::close()
{
    if (mStatus == kClosed)
        return;
    // A stream that never opened, or that failed, has no healthy output, so the engine drops it
    // instead of putting it in place.
    if (mStatus == kNotOpen || mStatus == kError) {
        mEngine->discard();
        mStatus = kClosed;
        return;
    }
    // A file being replaced can still fail here; the stream then reports
    // the error instead of being closed.
    const int error = mEngine->close();
    if (error != 0)
        fail(-error);
    else
        mStatus = kClosed;
}

void StreamState::discard()
{
    if (mStatus == kClosed)
        return;
    // For engines whose close puts nothing in place (readers, appenders, memory, sockets), ending
    // the stream is the same as closing it.
    if (!mEngine->placesAtClose()) {
        close();
        return;
    }
    mEngine->discard();
    mStatus = kClosed;
}

int64_t StreamState::fail(int64_t result)
{
    // The result is -errno from the engine and is kept positive here. The -1 returned is what read
    // and write pass on to their caller.
    mError = int(-result);
    mStatus = kError;
    return -1;
}

int64_t StreamState::read(uint8_t *buffer, int64_t length)
{
    if (mStatus == kAtEnd)
        return 0;
    // A null buffer is accepted only with length 0. The engine then transfers 0 bytes, which
    // leaves the status at kOpen because no bytes were asked for.
    if (!isOpen() || length < 0 || (!buffer && length > 0))
        return -1;
    mStatus = kReading;
    const int64_t n = mEngine->read(buffer, length);
    if (n < 0)
        return fail(n);
    // For example, a MemoryReader at its end asked for 16 bytes returns 0, and the stream turns
    // kAtEnd. Later reads return 0 at the first check without reaching the engine.
    mStatus = n == 0 && length > 0 ? kAtEnd : kOpen;
    return n;
}

int64_t StreamState::write(const uint8_t *buffer, int64_t length)
{
    if (mStatus == kAtEnd)
        return 0;
    if (!isOpen() || length < 0 || (!buffer && length > 0))
        return -1;
    mStatus = kWriting;
    const int64_t n = mEngine->write(buffer, length);
    if (n < 0)
        return fail(n);
    // For a sink, zero taken means full. A MemoryWriter at capacity reaches kAtEnd here.
    mStatus = n == 0 && length > 0 ? kAtEnd : kOpen;
    return n;
}

bool StreamState::hasBytesAvailable()
{
    // Not open, at end or failed: false without asking the engine.
    return mStatus == kOpen && mEngine->hasBytesAvailable();
}

bool StreamState::canAcceptBytes()
{
    return mStatus == kOpen && mEngine->canAcceptBytes();
}

int64_t readRetrying(int fd, uint8_t *buffer, int64_t length)
{
    const ssize_t n = filebytes::readSome(fd, buffer, size_t(length));
    // errno is read straight after the call, before anything else can change it.
    return n >= 0 ? n : -errno;
}

namespace {

// A write to a pipe or socket whose reader is gone must fail with EPIPE
// instead of killing the process: SIGPIPE is blocked for this thread during
// the write and a signal it raised is consumed before unblocking.
int64_t writeWithoutSigpipe(int fd, const uint8_t *buffer, int64_t length)
{
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    // A SIGPIPE already pending before the write is left for the thread. Only one raised by this
    // write is consumed.
    const bool wasPending = [&] {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }();
    const ssize_t n = filebytes::writeSome(fd, buffer, size_t(length));
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        // The zero timeout takes the pending signal without waiting, so restoring the mask cannot
        // deliver it.
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // errno was saved before sigtimedwait and pthread_sigmask could overwrite it.
    return n >= 0 ? n : -saved;
}

class MemoryReader : public Engine {
public:
    MemoryReader(const uint8_t *bytes, int64_t length) : mBytes(bytes), mLength(length) {}

    int open() override { return 0; }

    int64_t read(uint8_t *buffer, int64_t length) override
    {
        // The remaining count is never negative, since mPos grows by at most what remains. For
        // example, with length 10 and position 8, a request of 5 copies 2, and the next read
        // returns 0.
        const int64_t n = std::min(length, mLength - mPos);
        if (n > 0)
            std::memcpy(buffer, mBytes + mPos, size_t(n));
        mPos += n;
        return n;
    }

    bool hasBytesAvailable() override { return mPos < mLength; }
    std::optional<int64_t> offset() const override { return mPos; }

private:
    const uint8_t *mBytes;
    int64_t mLength;
    int64_t mPos = 0;
};

class MemoryWriter : public Engine {
public:
    MemoryWriter(uint8_t *buffer, int64_t capacity) : mBuffer(buffer), mCapacity(capacity) {}

    int open() override { return 0; }

    int64_t write(const uint8_t *buffer, int64_t length) override
    {
        // memoryWriter gives a null buffer capacity 0, so n is 0 and memcpy never touches it.
        const int64_t n = std::min(length, mCapacity - mUsed);
        if (n > 0)
            std::memcpy(mBuffer + mUsed, buffer, size_t(n));
        mUsed += n;
        return n;
    }

    bool canAcceptBytes() override { return mUsed < mCapacity; }
    std::optional<QByteArray> written() const override
    {
        return QByteArray(reinterpret_cast<const char *>(mBuffer), qsizetype(mUsed));
    }

private:
    uint8_t *mBuffer;
    int64_t mCapacity;
    int64_t mUsed = 0;
};

} // namespace

class Socket {
public:
    // Only a descriptor connected here is closed. A native handle stays the caller's.
    ~Socket()
    {
        if (mOwned && mFd >= 0)
            ::close(mFd);
    }

    // Connects once for both streams of the pair.
    int connect()
    {
        QMutexLocker lock(&mMutex);
        // Both streams of a pair reach this one Socket, and the lock makes their opens connect at
        // most once.
        if (mFd >= 0)
            return 0;
        // A failed connect is remembered, so the other stream of the pair gets the same errno
        // without a second attempt.
        if (mConnectError != 0)
            return mConnectError;
        // A Socket built from a host name carries a non-empty mHost, and one built from a
        // signature carries an address instead.
        mConnectError = mHost.isEmpty() ? connectSignature() : connectHost();
        return mConnectError;
    }

    int fd() const { return mFd; }

    int mFd = -1;
    bool mOwned = false;
    QByteArray mHost;
    uint16_t mPort = 0;
    int mFamily = 0, mType = 0, mProtocol = 0;
    QByteArray mAddress;

private:
    int connectHost()
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const QByteArray service = QByteArray::number(mPort);
        // Any resolver failure is reported as EHOSTUNREACH rather than the resolver's own code.
        if (getaddrinfo(mHost.constData(), service.constData(), &hints, &found) != 0)
            return EHOSTUNREACH;
        int error = EHOSTUNREACH;
        // Each resolved address is tried in turn, and the first that connects wins. Otherwise the
        // errno of the last attempt is returned.
        for (addrinfo *a = found; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                error = errno;
                continue;
            }
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                mFd = fd;
                mOwned = true;
                error = 0;
                break;
            }
            error = errno;
            ::close(fd);
        }
        freeaddrinfo(found);
        return error;
    }

    // The record's address uses the BSD layout: length, family, then the
    // family's fields. Translated into this platform's socket address.
    int connectSignature()
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        const auto *a = reinterpret_cast<const uint8_t *>(mAddress.constData());
        const qsizetype size = mAddress.size();
        // At least the length and family bytes must be there. The length byte itself is never
        // consulted.
        if (size < 2)
            return EINVAL;
        if (mFamily == AF_UNIX && a[1] == AF_UNIX) {
            sockaddr_un un{};
            un.sun_family = AF_UNIX;
            QByteArray path = mAddress.mid(2);
            // The path ends at its first NUL, or at the end of the record.
            path.truncate(path.indexOf('\0') < 0 ? path.size() : path.indexOf('\0'));
            // An empty path is refused too. The path must leave room in sun_path for the
            // terminating NUL that the zeroed struct provides.
            if (path.isEmpty() || path.size() >= qsizetype(sizeof un.sun_path))
                return ENAMETOOLONG;
            std::memcpy(un.sun_path, path.constData(), size_t(path.size()));
            std::memcpy(&storage, &un, sizeof un);
            // The length counts the NUL. For example, "/tmp/s" gives offsetof(sun_path) + 7.
            length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        } else if (mFamily == AF_INET && a[1] == AF_INET && size >= 8) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            std::memcpy(&in.sin_port, a + 2, 2);
            std::memcpy(&in.sin_addr, a + 4, 4);
            std::memcpy(&storage, &in, sizeof in);
            length = sizeof in;
        } else {
            return EAFNOSUPPORT;
        }
        const int fd = ::socket(mFamily, mType | SOCK_CLOEXEC, mProtocol);
        if (fd < 0)
            return errno;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0) {
            const int saved = errno;
            ::close(fd);
            return saved;
        }
        mFd = fd;
        mOwned = true;
        return 0;
    }

    QMutex mMutex;
    int mConnectError = 0;
};

namespace {

class SocketEngine : public Engine {
public:
    SocketEngine(SocketPtr socket, bool writing) : mSocket(std::move(socket)), mWriting(writing) {}

    int open() override { return mSocket->connect(); }

    int close() override
    {
        // A stream of a pair we connected ourselves ends its direction, so
        // the peer sees the end of data.
        if (mSocket->mOwned && mSocket->fd() >= 0)
            ::shutdown(mSocket->fd(), mWriting ? SHUT_WR : SHUT_RD);
        // The result of shutdown is not checked, so closing always succeeds.
        return 0;
    }

    int64_t read(uint8_t *buffer, int64_t length) override
    {
        for (;;) {
            const ssize_t n = ::recv(mSocket->fd(), buffer, size_t(length), 0);
            if (n >= 0)
                return n;
            // A native handle that is no socket, such as a pipe, is read with read(2) instead.
            if (errno == ENOTSOCK)
                return readRetrying(mSocket->fd(), buffer, length);
            if (errno != EINTR)
                return -errno;
        }
    }

    int64_t write(const uint8_t *buffer, int64_t length) override
    {
        for (;;) {
            // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE.
            const ssize_t n = ::send(mSocket->fd(), buffer, size_t(length), MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno == ENOTSOCK) // a pipe given as native handle
                return writeWithoutSigpipe(mSocket->fd(), buffer, length);
            if (errno != EINTR)
                return -errno;
        }
    }

    bool hasBytesAvailable() override { return ready(POLLIN); }
    bool canAcceptBytes() override { return ready(POLLOUT); }
    int nativeHandle() const override { return mSocket->fd(); }

private:
    bool ready(short events) const
    {
        pollfd p{mSocket->fd(), events, 0};
        // With a zero timeout this never waits. POLLHUP counts as ready so that a caller goes on
        // to read the end instead of polling forever.
        return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLHUP)) != 0;
    }

    SocketPtr mSocket;
    bool mWriting;
};

} // namespace

std::unique_ptr<Engine> memoryReader(const uint8_t *bytes, int64_t length)
{
    // A negative length becomes an empty source that is at its end on the first read.
    return std::make_unique<MemoryReader>(bytes, std::max<int64_t>(length, 0));
}

std::unique_ptr<Engine> memoryWriter(uint8_t *buffer, int64_t capacity)
{
    // A null buffer gives capacity 0, so the first nonzero write leaves the stream kAtEnd.
    return std::make_unique<MemoryWriter>(buffer, buffer ? std::max<int64_t>(capacity, 0) : 0);
}

SocketPtr nativeSocket(int fd)
{
    auto socket = std::make_shared<Socket>();
    socket->mFd = fd;
    // An unowned descriptor is left alone by both the destructor and SocketEngine::close.
    socket->mOwned = false;
    return socket;
}

SocketPtr hostSocket(const QByteArray &host, uint16_t port)
{
    auto socket = std::make_shared<Socket>();
    socket->mHost = host;
    socket->mPort = port;
    return socket;
}

SocketPtr signatureSocket(int family, int type, int protocol, const QByteArray &address)
{
    auto socket = std::make_shared<Socket>();
    socket->mFamily = family;
    socket->mType = type;
    socket->mProtocol = protocol;
    socket->mAddress = address;
    return socket;
}

std::unique_ptr<Engine> socketReader(const SocketPtr &socket)
{
    return std::make_unique<SocketEngine>(socket, false);
}

std::unique_ptr<Engine> socketWriter(const SocketPtr &socket)
{
    return std::make_unique<SocketEngine>(socket, true);
}

QByteArray socketRemoteHost(const SocketPtr &socket)
{
    // Only host sockets know a host, and native and signature sockets give an empty array.
    return socket ? socket->mHost : QByteArray();
}

int socketRemotePort(const SocketPtr &socket)
{
    // -1 for any socket without a host name, and for none at all.
    return socket && !socket->mHost.isEmpty() ? socket->mPort : -1;
}

} // namespace cfstream
