// The stream engines: files (only regular files written, replaced in one
// step, safe against failures and kills), caller buffers, and sockets whose
// peer is gone.
#include "corefoundation/StreamEngine.h"
#include "forks/WritePoints.h"
#include "support/FileFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>

using namespace cfstream;

namespace {

// Reads three bytes at a time until read returns 0 (end) or -1 (error), so content is split across
// many calls. On an error it returns what came before. Example: "hellohello" (10 bytes) takes
// reads of 3, 3, 3 and 1, then a fifth read that returns 0.
QByteArray readAllFrom(StreamState &stream)
{
    QByteArray out;
    uint8_t buffer[3];
    for (int64_t n; (n = stream.read(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char *>(buffer), n);
    return out;
}

// The first pass truncates or creates the file with "hello" and the second appends "hello", so the
// reader sees 10 bytes. If append were ignored, it would see only "hello".
TEST(StreamEngine, FileWriteTruncatesOrAppendsAndReadsBack)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("f"));
    for (const bool append : {false, true}) {
        // Each pass uses a fresh StreamState, and the append mode is set on its engine before open
        // is called.
        StreamState out(fileWriter(path));
        out.engine().setAppend(append);
        ASSERT_TRUE(out.open());
        EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("hello"), 5), 5);
        out.close();
        EXPECT_EQ(out.status(), kClosed);
    }
    StreamState in(fileReader(path));
    // The reader reports kNotOpen until it is opened. After the last byte its status is kAtEnd,
    // and a zero-length read with a null buffer then returns 0 rather than -1.
    EXPECT_EQ(in.status(), kNotOpen);
    ASSERT_TRUE(in.open());
    EXPECT_EQ(readAllFrom(in), "hellohello");
    EXPECT_EQ(in.status(), kAtEnd);
    EXPECT_EQ(in.read(nullptr, 0), 0);
}

// A writer told to replace only an empty file writes the empty file that is
// there, and refuses a file that holds data (EBUSY) or a missing one
// (ENOENT) without touching the folder.
TEST(StreamEngine, ReplaceEmptyOnlyWritesNothingButTheEmptyFileThere)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("f"));
    // Each case gives the state before open (nullptr means no file), the error expected after open
    // (0 means it opened), and the contents expected afterwards (nullptr means still no file).
    const struct {
        const char *name;
        const char *before; // nullptr: no file
        int error;
        const char *after;
    } cases[] = {{"empty", "", 0, "ours"},
                 {"holding data", "theirs", EBUSY, "theirs"},
                 {"missing", nullptr, ENOENT, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.constData());
        if (c.before) {
            ASSERT_TRUE(testfiles::writeFile(path, c.before));
        }
        StreamState out(fileWriter(path));
        ASSERT_TRUE(out.engine().setReplaceEmptyOnly(true));
        const bool opened = out.open();
        EXPECT_EQ(out.error(), c.error);
        // Only the empty case opens, so write and close run only there.
        if (opened) {
            EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("ours"), 4), 4);
            out.close();
            EXPECT_EQ(out.status(), kClosed);
        }
        EXPECT_EQ(testfiles::readFile(path), c.after ? QByteArray(c.after) : QByteArray());
        // The folder holds one name when a file is expected and none for the missing case, so a
        // refused open leaves no temporary file.
        EXPECT_EQ(testfiles::namesIn(QFile::encodeName(dir.path())).size(), c.after ? 1 : 0);
    }
}

// Only regular files are written: anything else is refused at open,
// without blocking and without being opened for writing.
TEST(StreamEngine, WritersRefuseAnythingButARegularFile)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(testfiles::writeFile(root + "/target", "keep"));
    // The link leads to a regular file, yet a writer still refuses it with ELOOP instead of
    // following it.
    ASSERT_EQ(::symlink("target", (root + "/link").constData()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").constData(), 0600), 0);
    // The second FIFO gets a reader below, so opening it for writing would not fail on its own
    // account. It must still be refused.
    ASSERT_EQ(::mkfifo((root + "/fifo with reader").constData(), 0600), 0);
    ASSERT_EQ(::mkdir((root + "/folder").constData(), 0755), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = root + "/socket";
    // sun_path must also hold a terminating zero. The address was zero-initialised, so the byte
    // after the copy is already zero.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A device that swallows what is written to it; creating one needs root.
    const bool haveDevice =
        ::mknod((root + "/device").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!haveDevice)
        std::cerr << "mknod refused (not root?): the character device case is skipped\n";

    // The peer of the FIFO that has one sees nothing arrive.
    const int reader = ::open((root + "/fifo with reader").constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const struct {
        const char *name;
        int error;
    } cases[] = {
        {"link", ELOOP},    {"fifo", ENXIO},   {"fifo with reader", ENXIO},
        {"folder", EISDIR}, {"socket", ENXIO}, {"device", ENXIO},
    };
    for (const auto &c : cases) {
        if (!haveDevice && std::strcmp(c.name, "device") == 0)
            continue;
        // Each kind of file is tried with append both off and on.
        for (const bool append : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (append ? " appending" : " replacing"));
            StreamState out(fileWriter(root + '/' + c.name));
            out.engine().setAppend(append);
            EXPECT_FALSE(out.open());
            EXPECT_EQ(out.status(), kError);
            EXPECT_EQ(out.error(), c.error);
            // After a refused open, a write returns -1 and writes nothing.
            EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
            out.close();
        }
    }
    char byte;
    // With no writer holding the FIFO, a nonblocking read returns 0 instead of failing with
    // EAGAIN.
    EXPECT_EQ(::read(reader, &byte, 1), 0); // no writer ever came
    EXPECT_EQ(testfiles::readFile(root + "/target"), "keep");
    EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
    ::close(reader);
    ::close(listener);
}

// lstat describes a symlink itself, not its target. On failure the zeroed struct comes back, for
// example with st_ino 0.
struct stat statOf(const QByteArray &path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

// These are globals because the write-point hook is a plain function that receives only the
// point's name. gPath must be set before the hook is installed.
QByteArray gPath;
QByteArray gSeenAtSync;
ino_t gInodeAtSync = 0;

// Runs at every write point, but acts only at kReplacementSynced. There it records what the path
// holds and its inode, showing whether the original file is still in place at that moment.
void lookAtTheFile(const char *point)
{
    if (std::strcmp(point, cfstream::kReplacementSynced) == 0) {
        gSeenAtSync = testfiles::readFile(gPath);
        gInodeAtSync = statOf(gPath).st_ino;
    }
}

// The file is replaced in one step at close: until then it is untouched,
// then it holds the new bytes with its old mode and owner.
TEST(StreamEngine, ReplacementSwapsTheFileInAtClose)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    gPath = root + "/file";
    ASSERT_TRUE(testfiles::writeFile(gPath, "old contents"));
    ASSERT_EQ(::chmod(gPath.constData(), 0640), 0);
    // Changing the owner to other ids needs privilege, so the owner checks run only when chown
    // succeeded.
    const bool chowned = ::chown(gPath.constData(), 1234, 5678) == 0;
    const struct stat before = statOf(gPath);

    // The hook is installed before open and removed after close, so it sees only this stream's
    // write points.
    forks::setWritePointHook(&lookAtTheFile);
    StreamState out(fileWriter(gPath));
    ASSERT_TRUE(out.open());
    // Opening has already made exactly one temporary file beside the target.
    ASSERT_EQ(filefaults::replacementTemps(root).size(), 1);
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("new"), 3), 3);
    EXPECT_EQ(testfiles::readFile(gPath), "old contents");
    out.close();
    forks::setWritePointHook(nullptr);

    EXPECT_EQ(out.status(), kClosed);
    // At the synced point, the old file with its old inode still sits at the path.
    EXPECT_EQ(gSeenAtSync, "old contents");
    EXPECT_EQ(gInodeAtSync, before.st_ino);
    const struct stat after = statOf(gPath);
    // A new inode shows the temporary file was renamed over the path rather than the old file
    // being rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(testfiles::readFile(gPath), "new");
    // Only the permission and special bits are compared.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (chowned) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
}

// A new file appears only complete, with the usual mode of a new file.
TEST(StreamEngine, NewFileAppearsAtClose)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("new"));
    StreamState out(fileWriter(path));
    ASSERT_TRUE(out.open());
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("abc"), 3), 3);
    EXPECT_FALSE(testfiles::exists(path));
    out.close();
    EXPECT_EQ(out.status(), kClosed);
    EXPECT_EQ(testfiles::readFile(path), "abc");
    // The umask can only be read by setting it, so it is restored at once. For example, with umask
    // 022 the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(testfiles::permissions(path), 0666u & ~mask);
}

// A file changed, replaced or created by someone else while the stream
// was writing is kept, and the stream reports the failure at close.
TEST(StreamEngine, FileChangedMeanwhileIsKept)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // Each change runs after the stream has opened and written, but before close. The last case
    // uses the point's name as its file name, starts with no file and creates one.
    const std::vector<std::pair<const char *, std::function<void(const QByteArray &)>>> cases = {
        {"appended to",
         [](const QByteArray &path) {
             const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "+", 1), 1);
             ::close(fd);
         }},
        {"replaced",
         [](const QByteArray &path) {
             ASSERT_EQ(::unlink(path.constData()), 0);
             ASSERT_TRUE(testfiles::writeFile(path, "theirs"));
         }},
        {cfstream::kReplacementCreated,
         [](const QByteArray &path) { ASSERT_TRUE(testfiles::writeFile(path, "theirs")); }},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        const QByteArray path = root + '/' + name;
        if (std::strcmp(name, cfstream::kReplacementCreated) != 0) {
            ASSERT_TRUE(testfiles::writeFile(path, "old"));
        }
        StreamState out(fileWriter(path));
        ASSERT_TRUE(out.open());
        EXPECT_EQ(out.write(reinterpret_cast<const uint8_t *>("ours"), 4), 4);
        // Through the comma operator, the change runs first and the file's contents afterwards
        // become the expected result.
        const QByteArray theirs = (change(path), testfiles::readFile(path));
        out.close();
        // Close keeps the other party's file and reports an error instead of renaming over it.
        EXPECT_EQ(out.status(), kError);
        EXPECT_NE(out.error(), 0);
        EXPECT_EQ(testfiles::readFile(path), theirs);
        EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
    }
}

// A write that fails (the file-size limit of a full disk) leaves the file
// as it was, and the temporary file goes.
TEST(StreamEngine, FailedWriteLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray path = root + "/file";
    ASSERT_TRUE(testfiles::writeFile(path, "old contents"));
    // The writing runs in a child, and its return value comes back as exit: 1 or 2 name the step
    // that failed.
    const int exit = filefaults::runInChild(
        [&] {
            StreamState out(fileWriter(path));
            if (!out.open())
                return 1;
            const QByteArray big(64, 'x');
            int64_t n;
            // Writes 64 bytes at a time until a write returns 0 or less. The checks below expect
            // the limit to end the loop with -1 and EFBIG.
            while ((n = out.write(reinterpret_cast<const uint8_t *>(big.constData()), 64)) > 0) {
            }
            if (n != -1 || out.error() != EFBIG)
                return 2;
            out.close();
            return 0;
        },
        16);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(testfiles::readFile(path), "old contents");
    EXPECT_TRUE(filefaults::replacementTemps(root).isEmpty());
}

// Killed at any point before the rename, the file is as it was (the
// temporary file stays behind, recognisable by its name).
TEST(StreamEngine, KillBeforeTheRenameLeavesTheFileAsItWas)
{
    // For each of the three points before the rename, the process running the lambda is killed at
    // that point.
    for (const char *point : {cfstream::kReplacementCreated, cfstream::kReplacementWritten,
                              cfstream::kReplacementSynced}) {
        SCOPED_TRACE(point);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray path = root + "/file";
        ASSERT_TRUE(testfiles::writeFile(path, "old contents"));
        EXPECT_TRUE(filefaults::killAtReplacePoint(point, [&] {
            StreamState out(fileWriter(path));
            if (out.open()) {
                out.write(reinterpret_cast<const uint8_t *>("new"), 3);
                out.close();
            }
        }));
        EXPECT_EQ(testfiles::readFile(path), "old contents");
        // A killed process runs no cleanup, so exactly one temporary file remains.
        EXPECT_EQ(filefaults::replacementTemps(root).size(), 1);
    }
}

// Without any seam: a writer killed between two writes.
TEST(StreamEngine, KillBetweenWritesLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("file"));
    ASSERT_TRUE(testfiles::writeFile(path, "old contents"));
    // The child kills itself after one complete write. It returns 1 only when open or write
    // failed, so the expected -1 stands for death by signal.
    EXPECT_EQ(filefaults::runInChild([&] {
                  StreamState out(fileWriter(path));
                  if (out.open() && out.write(reinterpret_cast<const uint8_t *>("<part"), 5) == 5)
                      ::raise(SIGKILL);
                  return 1;
              }),
              -1);
    EXPECT_EQ(testfiles::readFile(path), "old contents");
}

TEST(StreamEngine, MissingFileFailsToOpen)
{
    StreamState in(fileReader("/nonexistent/folder/file"));
    EXPECT_FALSE(in.open());
    EXPECT_EQ(in.status(), kError);
    uint8_t byte;
    // A read after a failed open returns -1.
    EXPECT_EQ(in.read(&byte, 1), -1);
}

TEST(StreamEngine, MemoryStreamsStayInsideTheBuffer)
{
    const QByteArray source("abcdefg");
    StreamState in(memoryReader(reinterpret_cast<const uint8_t *>(source.constData()), 7));
    ASSERT_TRUE(in.open());
    EXPECT_EQ(readAllFrom(in), source);

    uint8_t buffer[4] = {};
    // The buffer holds 4 bytes: "xyz" fits, only one byte of "12" fits, then a write takes nothing
    // and the status becomes kAtEnd. written() reports the same 4 bytes.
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
    // Nothing has been written yet, so no bytes are available.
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

// By default, writing to a socket or pipe whose other end is closed raises SIGPIPE, which ends the
// process. Reaching the EPIPE checks shows the write fails with an error instead.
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

    // The same holds for a pipe written through the socket writer.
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
