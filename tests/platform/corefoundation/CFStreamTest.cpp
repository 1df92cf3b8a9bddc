// Streams through the CF calls: file streams by URL (append property,
// symlinks refused), memory streams and their properties, socket pairs and
// a socket signature connecting to a listening local socket.
#include "CFTestText.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

CFURLRef fileURL(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size(), false);
}

CFIndex write(CFWriteStreamRef stream, const char *text)
{
    return CFWriteStreamWrite(stream, reinterpret_cast<const UInt8 *>(text), CFIndex(strlen(text)));
}

QByteArray readSome(CFReadStreamRef stream)
{
    UInt8 buffer[64];
    const CFIndex n = CFReadStreamRead(stream, buffer, sizeof buffer);
    return n < 0 ? QByteArray("<error>") : QByteArray(reinterpret_cast<char *>(buffer), n);
}

TEST(CFStream, FileWriteStreamAppendsOnRequest)
{
    QTemporaryDir dir;
    const CFURLRef url = fileURL(dir.filePath("out"));
    for (const bool append : {false, false, true}) {
        const CFWriteStreamRef out = CFWriteStreamCreateWithFile(nullptr, url);
        if (append) {
            EXPECT_TRUE(CFWriteStreamSetProperty(out, CFSTR("kCFStreamPropertyAppendToFile"),
                                                 kCFBooleanTrue));
        }
        EXPECT_EQ(CFWriteStreamGetStatus(out), kCFStreamStatusNotOpen);
        ASSERT_TRUE(CFWriteStreamOpen(out));
        EXPECT_EQ(CFWriteStreamGetStatus(out), kCFStreamStatusOpen);
        EXPECT_EQ(write(out, "abc"), 3);
        CFRelease(out); // closes
    }
    const CFReadStreamRef in = CFReadStreamCreateWithFile(nullptr, url);
    ASSERT_TRUE(CFReadStreamOpen(in));
    EXPECT_EQ(readSome(in), "abcabc");
    EXPECT_EQ(readSome(in), "");
    EXPECT_EQ(CFReadStreamGetStatus(in), kCFStreamStatusAtEnd);
    CFReadStreamClose(in);
    EXPECT_EQ(CFReadStreamGetStatus(in), kCFStreamStatusClosed);
    CFRelease(in);
    CFRelease(url);
}

TEST(CFStream, FileWriteStreamRefusesASymlink)
{
    QTemporaryDir dir;
    QFile target(dir.filePath("target"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), dir.filePath("link")));
    const CFURLRef url = fileURL(dir.filePath("link"));
    const CFWriteStreamRef out = CFWriteStreamCreateWithFile(nullptr, url);
    EXPECT_FALSE(CFWriteStreamOpen(out));
    EXPECT_EQ(CFWriteStreamGetStatus(out), kCFStreamStatusError);
    const CFErrorRef error = CFWriteStreamCopyError(out);
    ASSERT_TRUE(error);
    EXPECT_EQ(CFErrorGetCode(error), ELOOP);
    CFRelease(error);
    CFRelease(out);
    CFRelease(url);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "keep");
}

TEST(CFStream, MemoryStreamsAndTheirProperties)
{
    const QByteArray source("hello");
    const CFReadStreamRef in = CFReadStreamCreateWithBytesNoCopy(
        nullptr, reinterpret_cast<const UInt8 *>(source.constData()), source.size(),
        kCFAllocatorNull);
    EXPECT_EQ(readSome(in), "<error>") << "not open yet";
    ASSERT_TRUE(CFReadStreamOpen(in));
    EXPECT_TRUE(CFReadStreamHasBytesAvailable(in));
    EXPECT_EQ(readSome(in), "hello");
    const CFTypeRef offset =
        CFReadStreamCopyProperty(in, CFSTR("kCFStreamPropertyFileCurrentOffset"));
    SInt64 at = 0;
    ASSERT_TRUE(offset);
    CFNumberGetValue(static_cast<CFNumberRef>(offset), kCFNumberSInt64Type, &at);
    EXPECT_EQ(at, 5);
    CFRelease(offset);
    CFRelease(in);
    EXPECT_EQ(source, "hello");

    UInt8 buffer[4];
    const CFWriteStreamRef out = CFWriteStreamCreateWithBuffer(nullptr, buffer, sizeof buffer);
    ASSERT_TRUE(CFWriteStreamOpen(out));
    EXPECT_EQ(write(out, "abcdef"), 4);
    EXPECT_EQ(write(out, "g"), 0);
    EXPECT_EQ(CFWriteStreamGetStatus(out), kCFStreamStatusAtEnd);
    const CFTypeRef written = CFWriteStreamCopyProperty(out, CFSTR("kCFStreamPropertyDataWritten"));
    ASSERT_TRUE(written);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(written)), 4);
    CFRelease(written);
    EXPECT_FALSE(CFWriteStreamCopyProperty(out, CFSTR("no such property")));
    CFRelease(out);
}

TEST(CFStream, SocketPairStreams)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    CFStreamCreatePairWithSocket(nullptr, fds[0], &in, &out);
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(CFReadStreamOpen(in));
    ASSERT_TRUE(CFWriteStreamOpen(out));
    EXPECT_EQ(write(out, "to peer"), 7);
    char peer[16] = {};
    EXPECT_EQ(::read(fds[1], peer, sizeof peer), 7);
    EXPECT_EQ(::write(fds[1], "back", 4), 4);
    EXPECT_EQ(readSome(in), "back");
    const CFTypeRef handle =
        CFReadStreamCopyProperty(in, CFSTR("kCFStreamPropertySocketNativeHandle"));
    ASSERT_TRUE(handle);
    int fd = -1;
    CFDataGetBytes(static_cast<CFDataRef>(handle), CFRangeMake(0, sizeof fd),
                   reinterpret_cast<UInt8 *>(&fd));
    EXPECT_EQ(fd, fds[0]);
    CFRelease(handle);

    // The peer goes away: the write fails, the process lives on.
    ::close(fds[1]);
    EXPECT_EQ(write(out, "x"), -1);
    EXPECT_EQ(CFWriteStreamGetStatus(out), kCFStreamStatusError);
    CFRelease(in);
    CFRelease(out);
    EXPECT_EQ(::close(fds[0]), 0) << "the caller's socket stays open";
}

TEST(CFStream, SignatureConnectsToALocalSocket)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("sock"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    QByteArray bsd(1, char(path.size() + 3));
    bsd += char(AF_UNIX);
    bsd += path;
    bsd += '\0';
    const CFDataRef addressData =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bsd.constData()), bsd.size());
    const CFSocketSignatureRecord signature{AF_UNIX, SOCK_STREAM, 0, addressData};
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    CFStreamCreatePairWithPeerSocketSignature(nullptr, &signature, &in, &out);
    ASSERT_TRUE(CFWriteStreamOpen(out));
    ASSERT_TRUE(CFReadStreamOpen(in));
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(write(out, "hi"), 2);
    char received[4] = {};
    EXPECT_EQ(::read(accepted, received, sizeof received), 2);
    CFRelease(out);
    CFRelease(in);
    EXPECT_EQ(::read(accepted, received, sizeof received), 0) << "closed with its streams";
    ::close(accepted);
    ::close(listener);
    CFRelease(addressData);
}

} // namespace
