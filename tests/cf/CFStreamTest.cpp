// Stream wrappers over files, memory and sockets, and the socket types.
#include "cf/CFStream.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace {

CFURLPtr fileURL(const QString &path)
{
    return std::make_shared<CFURL>(FolderItem::fromNativePath(QFile::encodeName(path)));
}

TEST(CFStreamWrapper, ReadCountsAndStates)
{
    CFReadStream stream(QByteArray("ab"));
    EXPECT_EQ(stream.Status(), 0);
    EXPECT_FALSE(stream.IsOpen());
    QByteArray text = "stale";
    EXPECT_FALSE(stream.Read(1, text)) << "not open";
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(stream.Open());
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.HasDataAvailable());
    EXPECT_TRUE(stream.Read(0, text));
    EXPECT_EQ(text, "a") << "a count of 0 reads one byte";
    EXPECT_TRUE(stream.Read(10, text));
    EXPECT_EQ(text, "b");
    EXPECT_TRUE(stream.Read(10, text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_TRUE(stream.IsOpen());
    stream.Close();
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_FALSE(stream.IsOpen());
}

// A read may return fewer bytes than asked: a huge count reads what there
// is instead of reserving room for all of it first.
TEST(CFStreamWrapper, HugeReadCountReadsWhatThereIs)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("five"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    CFReadStream stream(fileURL(file.fileName()));
    ASSERT_TRUE(stream.Open());
    QByteArray text;
    EXPECT_TRUE(stream.Read(int64_t(1) << 42, text));
    EXPECT_EQ(text, "hello");
    EXPECT_TRUE(stream.Read(std::numeric_limits<int64_t>::max(), text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(stream.IsAtEnd());
}

TEST(CFStreamWrapper, MemoryBlockStaysUntouched)
{
    QByteArray block("data");
    {
        CFReadStream stream(block);
        ASSERT_TRUE(stream.Open());
        QByteArray text;
        EXPECT_TRUE(stream.Read(4, text));
    }
    EXPECT_EQ(block, "data");

    CFWriteStream out(QByteArray(3, '\0'));
    ASSERT_TRUE(out.Open());
    EXPECT_TRUE(out.IsReady());
    EXPECT_EQ(out.Write("xyz!"), 3);
    EXPECT_EQ(out.Data(), "xyz");
    const CFTypePtr written = out.GetProperty("kCFStreamPropertyDataWritten");
    ASSERT_TRUE(std::dynamic_pointer_cast<CFData>(written));
    EXPECT_EQ(std::dynamic_pointer_cast<CFData>(written)->Data(), "xyz");
    EXPECT_EQ(out.GetProperty("unknown")->Reference(), nullptr);
    EXPECT_THROW(out.SetProperty("unknown", nullptr), NilObjectException);
}

TEST(CFStreamWrapper, FileStreamsAppendAndRefuseSymlinks)
{
    QTemporaryDir dir;
    const CFURLPtr url = fileURL(dir.filePath("f"));
    for (const bool append : {false, true}) {
        CFWriteStream out(url, append);
        ASSERT_TRUE(out.Open());
        EXPECT_EQ(out.Write("abc"), 3);
    }
    CFReadStream in(url);
    ASSERT_TRUE(in.Open());
    QByteArray text;
    EXPECT_TRUE(in.Read(100, text));
    EXPECT_EQ(text, "abcabc");

    ASSERT_TRUE(QFile::link(dir.filePath("f"), dir.filePath("link")));
    CFWriteStream viaLink(fileURL(dir.filePath("link")), false);
    EXPECT_FALSE(viaLink.Open());
    EXPECT_TRUE(viaLink.HadError());
    EXPECT_TRUE(viaLink.IsAtEnd());
    EXPECT_EQ(QFile(dir.filePath("f")).size(), 6);

    EXPECT_THROW(CFReadStream{CFURLPtr()}, NilObjectException);
    EXPECT_THROW(CFWriteStream(CFURLPtr(), false), NilObjectException);
}

TEST(CFStreamWrapper, PropertyNamesAreRetainedForTheCaller)
{
    const CFStringRef a = CFStream::kPropertyAppendToFile();
    const CFStringRef b = CFStream::kPropertyAppendToFile();
    EXPECT_TRUE(CFEqual(a, CFSTR("kCFStreamPropertyAppendToFile")));
    EXPECT_EQ(a, b);
    CFRelease(a);
    CFRelease(b);
}

TEST(CFStreamWrapper, LoopbackSocketPair)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CFReadStreamPtr in;
    CFWriteStreamPtr out;
    CFStream::NewBoundPairFromNativeSocket(CFSocketNativeHandle{fds[0]}, in, out);
    CFReadStream peerIn(CFSocketNativeHandle{fds[1]});
    CFWriteStream peerOut(CFSocketNativeHandle{fds[1]});
    for (CFStream *s : std::initializer_list<CFStream *>{in.get(), out.get(), &peerIn, &peerOut})
        ASSERT_TRUE(s->Open());
    EXPECT_EQ(out->Write("ping"), 4);
    QByteArray text;
    EXPECT_TRUE(peerIn.Read(16, text));
    EXPECT_EQ(text, "ping");
    EXPECT_EQ(peerOut.Write("pong"), 4);
    EXPECT_TRUE(in->Read(16, text));
    EXPECT_EQ(text, "pong");
    ::close(fds[1]);
    EXPECT_TRUE(in->Read(16, text));
    EXPECT_TRUE(text.isEmpty());
    // A write to the closed peer fails and the process lives on.
    EXPECT_LT(out->Write("x"), 0);
    EXPECT_TRUE(out->HadError());
    ::close(fds[0]);
}

TEST(CFSocketWrapper, UnixDomainAddresses)
{
    const CFDataPtr six = CFSocket::UnixDomainAddress("/tmp/s");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->Data(), QByteArray("\x09\x01/tmp/s\0", 9));
    ASSERT_TRUE(CFSocket::UnixDomainAddress(QString(107, 'a')));
    EXPECT_FALSE(CFSocket::UnixDomainAddress(QString(108, 'a')));
    EXPECT_FALSE(CFSocket::UnixDomainAddress(QString(253, 'a'))) << "would wrap the length byte";
}

TEST(CFSocketWrapper, Signatures)
{
    const CFSocketSignature fromPath(QStringLiteral("/tmp/s"));
    EXPECT_EQ(fromPath.protocolFamily(), 1);
    EXPECT_EQ(fromPath.socketType(), SOCK_STREAM);
    EXPECT_EQ(fromPath.protocol(), 0);
    EXPECT_TRUE(fromPath.address()->Equals(CFSocket::UnixDomainAddress("/tmp/s")));

    const auto address = std::make_shared<CFData>(QByteArray("\x10\x02\x00\x50", 4));
    const CFSocketSignature record(2, 1, 6, address);
    const auto *bytes = static_cast<const uint8_t *>(record.Reference());
    int32_t fields[3];
    std::memcpy(fields, bytes, sizeof fields);
    EXPECT_EQ(fields[0], 2);
    EXPECT_EQ(fields[1], 1);
    EXPECT_EQ(fields[2], 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes + 12), 4), QByteArray(4, '\0'));
    CFTypeRef stored = nullptr;
    std::memcpy(&stored, bytes + 16, sizeof stored);
    EXPECT_EQ(stored, address->Reference());

    const CFSocketSignature copy(record.Reference());
    EXPECT_EQ(copy.protocolFamily(), 2);
    EXPECT_EQ(copy.socketType(), 1);
    EXPECT_EQ(copy.protocol(), 6);
    EXPECT_EQ(copy.address()->Reference(), address->Reference());

    const CFSocketSignature empty;
    EXPECT_THROW(empty.Reference(), NilObjectException);
    EXPECT_THROW(empty.protocol(), NilObjectException);
}

TEST(CFSocketWrapper, SignatureFromAPathConnects)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    CFReadStreamPtr in;
    CFWriteStreamPtr out;
    CFStream::NewBoundPairFromSocket(std::make_shared<CFSocketSignature>(path), in, out);
    ASSERT_TRUE(out->Open());
    const int peer = ::accept(listener, nullptr, nullptr);
    EXPECT_EQ(out->Write("hello"), 5);
    char buffer[8] = {};
    EXPECT_EQ(::read(peer, buffer, sizeof buffer), 5);
    ::close(peer);
    ::close(listener);
    EXPECT_THROW(CFStream::NewBoundPairFromSocket(nullptr, in, out), NilObjectException);
}

} // namespace
