// The stream engines: files (no symlink followed when writing), caller
// buffers, and sockets whose peer is gone.
#include "corefoundation/StreamEngine.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cfstream;

namespace {

QByteArray readAllFrom(StreamState &stream)
{
    QByteArray out;
    uint8_t buffer[3];
    for (int64_t n; (n = stream.read(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char *>(buffer), n);
    return out;
}

TEST(StreamEngine, FileWriteTruncatesOrAppendsAndReadsBack)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("f"));
    for (const bool append : {false, true}) {
        StreamState out(fileWriter(path));
        out.engine().setAppend(append);
        ASSERT_TRUE(out.open());
        EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("hello"), 5), 5);
        out.close();
        EXPECT_EQ(out.status(), kClosed);
    }
    StreamState in(fileReader(path));
    EXPECT_EQ(in.status(), kNotOpen);
    ASSERT_TRUE(in.open());
    EXPECT_EQ(readAllFrom(in), "hellohello");
    EXPECT_EQ(in.status(), kAtEnd);
    EXPECT_EQ(in.read(nullptr, 0), 0);
}

TEST(StreamEngine, FileWriterRefusesASymlink)
{
    QTemporaryDir dir;
    const QByteArray target = QFile::encodeName(dir.filePath("target"));
    const QByteArray link = QFile::encodeName(dir.filePath("link"));
    QFile t(QFile::decodeName(target));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep");
    t.close();
    ASSERT_EQ(symlink(target.constData(), link.constData()), 0);
    StreamState out(fileWriter(link));
    EXPECT_FALSE(out.open());
    EXPECT_EQ(out.status(), kError);
    EXPECT_EQ(out.error(), ELOOP);
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "keep");
}

TEST(StreamEngine, FifoWithoutReaderDoesNotHang)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("fifo"));
    ASSERT_EQ(mkfifo(path.constData(), 0600), 0);
    StreamState out(fileWriter(path));
    EXPECT_FALSE(out.open());
    EXPECT_EQ(out.error(), ENXIO);
}

TEST(StreamEngine, MissingFileFailsToOpen)
{
    StreamState in(fileReader("/nonexistent/folder/file"));
    EXPECT_FALSE(in.open());
    EXPECT_EQ(in.status(), kError);
    uint8_t byte;
    EXPECT_EQ(in.read(&byte, 1), -1);
}

TEST(StreamEngine, MemoryStreamsStayInsideTheBuffer)
{
    const QByteArray source("abcdefg");
    StreamState in(memoryReader(reinterpret_cast<const uint8_t *>(source.constData()), 7));
    ASSERT_TRUE(in.open());
    EXPECT_EQ(readAllFrom(in), source);

    uint8_t buffer[4] = {};
    StreamState out(memoryWriter(buffer, sizeof buffer));
    ASSERT_TRUE(out.open());
    EXPECT_TRUE(out.canAcceptBytes());
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("xyz"), 3), 3);
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("12"), 2), 1);
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("3"), 1), 0);
    EXPECT_EQ(out.status(), kAtEnd);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 4), "xyz1");
    EXPECT_EQ(*out.engine().written(), "xyz1");
}

TEST(StreamEngine, SocketPairCarriesBytesBothWays)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const SocketPtr a = nativeSocket(fds[0]);
    StreamState write(socketWriter(a));
    StreamState read(socketReader(nativeSocket(fds[1])));
    ASSERT_TRUE(write.open());
    ASSERT_TRUE(read.open());
    EXPECT_FALSE(read.hasBytesAvailable());
    EXPECT_EQ(write.write(reinterpret_cast<const uint8_t *>("ping"), 4), 4);
    EXPECT_TRUE(read.hasBytesAvailable());
    uint8_t buffer[8];
    EXPECT_EQ(read.read(buffer, sizeof buffer), 4);
    ::close(fds[0]);
    EXPECT_EQ(read.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(read.status(), kAtEnd);
    ::close(fds[1]);
}

TEST(StreamEngine, WritingToAClosedPeerDoesNotKillTheProcess)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    StreamState socketOut(socketWriter(nativeSocket(fds[0])));
    ASSERT_TRUE(socketOut.open());
    EXPECT_EQ(socketOut.write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
    EXPECT_EQ(socketOut.error(), EPIPE);
    EXPECT_EQ(socketOut.status(), kError);
    ::close(fds[0]);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    StreamState pipeOut(socketWriter(nativeSocket(pipeFds[1])));
    ASSERT_TRUE(pipeOut.open());
    EXPECT_EQ(pipeOut.write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
    EXPECT_EQ(pipeOut.error(), EPIPE);
    ::close(pipeFds[1]);
}

} // namespace
