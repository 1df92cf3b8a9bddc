#pragma once
// The byte sources and sinks behind the CF stream objects: files, caller
// buffers and sockets. A `StreamState` adds the status machine every CF
// stream shares, so the CF layer only forwards calls.
#include "forks/WriteTemporaries.h"

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

namespace cfstream {

// The status numbers of CF streams.
enum Status : long {
    kNotOpen = 0,
    kOpening = 1,
    kOpen = 2,
    kReading = 3,
    kWriting = 4,
    kAtEnd = 5,
    kClosed = 6,
    kError = 7,
};

class Engine {
public:
    virtual ~Engine() = default;
    // errno of the failure, 0 on success.
    virtual int open() = 0;
    // Ends a healthy stream: a file being replaced takes its new contents
    // here. errno of the failure, 0 on success.
    virtual int close() { return 0; }
    // Ends a stream that failed: output not yet in place is dropped.
    virtual void discard() {}
    // Whether close() puts the output in place (a file being replaced): such
    // a stream ended any other way drops it.
    virtual bool placesAtClose() const { return false; }
    // Bytes transferred; 0 at the end of a source (or a full sink); -errno
    // on failure.
    virtual int64_t read(uint8_t *, int64_t) { return -EBADF; }
    virtual int64_t write(const uint8_t *, int64_t) { return -EBADF; }
    virtual bool hasBytesAvailable() { return true; }
    virtual bool canAcceptBytes() { return true; }
    // Files only: the position, and whether writes append.
    virtual std::optional<int64_t> offset() const { return std::nullopt; }
    virtual bool setOffset(int64_t) { return false; }
    virtual bool setAppend(bool) { return false; }
    // Replacing file writers only: replace nothing but the file that is
    // there, and only while it is empty (ENOENT when none is there, EBUSY
    // when it holds data).
    virtual bool setReplaceEmptyOnly(bool) { return false; }
    // Sockets only.
    virtual int nativeHandle() const { return -1; }
    // Memory sinks only: the bytes written so far.
    virtual std::optional<QByteArray> written() const { return std::nullopt; }
};

class StreamState {
public:
    explicit StreamState(std::unique_ptr<Engine> engine) : mEngine(std::move(engine)) {}

    Engine &engine() { return *mEngine; }
    Status status() const { return mStatus; }
    int error() const { return mError; }

    bool open();
    void close();
    // Ends the stream without putting output in place: discarded when
    // close() would put it there, else closed.
    void discard();
    int64_t read(uint8_t *buffer, int64_t length);
    int64_t write(const uint8_t *buffer, int64_t length);
    bool hasBytesAvailable();
    bool canAcceptBytes();

private:
    bool isOpen() const { return mStatus == kOpen || mStatus == kAtEnd; }
    int64_t fail(int64_t result);

    std::unique_ptr<Engine> mEngine;
    Status mStatus = kNotOpen;
    int mError = 0;
};

// read(2) retried on EINTR: the count read, or -errno.
int64_t readRetrying(int fd, uint8_t *buffer, int64_t length);

// A file opened at `open` time. Writers only ever write regular files: a
// symlink in the last path component (ELOOP), a folder (EISDIR) and a FIFO,
// device or socket (ENXIO) are refused without being opened for writing,
// so none of them can block or feed a device.
//
// A writer that appends writes the file in place (creating it, mode 0666
// less the umask, when missing). Any other writer replaces the file: it
// writes a temporary file in the same folder (kTempPrefix + six random
// characters, removed again when the write fails), flushes it to disk at
// `close` and renames it over the file only when the path still names the
// file that was opened, unchanged since (or still names nothing, for a new
// file). The file keeps its mode, its owner where the process may keep it
// (else its group), its extended attributes and its access ACL
// (forks/WriteTemporaries.h). A failure or a kill before that rename leaves
// the file as it was.
std::unique_ptr<Engine> fileReader(const QByteArray &path);
std::unique_ptr<Engine> fileWriter(const QByteArray &path);
inline constexpr const char *kTempPrefix = forks::writetemp::kFileReplacementPrefix;

// The write points a file replacement passes (see forks/WritePoints.h):
// the temporary file made and still empty, after each write to it, and
// flushed to disk just before the rename.
inline constexpr char kReplacementCreated[] = "replacement created";
inline constexpr char kReplacementWritten[] = "replacement written";
inline constexpr char kReplacementSynced[] = "replacement synced";
// Between the check that the file is still the one opened and the rename
// over it, both under the folder's lock.
inline constexpr char kReplacementChecked[] = "replacement checked";

// The caller's bytes, read or written in place; the caller keeps them alive.
std::unique_ptr<Engine> memoryReader(const uint8_t *bytes, int64_t length);
std::unique_ptr<Engine> memoryWriter(uint8_t *buffer, int64_t capacity);

// A connected socket shared by the two streams of a pair. A native handle
// given by the caller stays the caller's; a socket connected here is closed
// when both streams are gone.
class Socket;
using SocketPtr = std::shared_ptr<Socket>;
SocketPtr nativeSocket(int fd);
SocketPtr hostSocket(const QByteArray &host, uint16_t port);
// `address` in the BSD layout (length byte, family byte, ...) of the
// platform's socket-signature records; local and IPv4 families.
SocketPtr signatureSocket(int family, int type, int protocol, const QByteArray &address);
std::unique_ptr<Engine> socketReader(const SocketPtr &socket);
std::unique_ptr<Engine> socketWriter(const SocketPtr &socket);
QByteArray socketRemoteHost(const SocketPtr &socket);
int socketRemotePort(const SocketPtr &socket);

} // namespace cfstream
