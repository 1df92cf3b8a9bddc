/*
 * Runs the built xattr helper as a separate process and checks what it leaves in a file's
 * AppleDouble companion, using the forks library directly to set up state and read results back.
 * Each TEST_F gets a fresh temporary folder holding one data file whose name contains a raw
 * non-ASCII byte. The cases cover hex formatting and parsing, printing and writing Finder info and
 * resource forks, and exit codes 0 to 4. They also cover concurrent and racing writers, huge or
 * sparse companions, acting as another user, and the -n, -i and -t options and the file-size
 * limit.
 */
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/ProcessRunner.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "tools/xattr/XattrCommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testfiles::readFile;
using testfiles::writeFile;

namespace {

// These are the only two attribute names the helper maps onto the companion; any other name prints
// as absent (exit 1) or is refused on write (exit 2), as the ExitCodes cases show.
const QByteArray kFinderInfo = "com.apple.FinderInfo";
const QByteArray kResourceFork = "com.apple.ResourceFork";

// Runs the bundle's xattr command.
ProcessResult xattr(const QList<QByteArray> &arguments)
{
    // The result also carries started and errorText, which ExitCodes checks before trusting an
    // exit code.
    return ProcessRunner().run(TARVELO_XATTR_PATH, arguments);
}

class XattrCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Byte \xe9 followed by a space is not valid UTF-8, so the helper has to carry this name
        // through as bytes, not as text.
        mFile = QFile::encodeName(mDir.path()) + "/caf\xe9 file";
        // The data file must exist before any helper run; its content is never checked, only its
        // companion.
        ASSERT_TRUE(writeFile(mFile, "data"));
    }
    // The folder is removed with its contents after each test, so any companion made in it goes
    // too.
    QTemporaryDir mDir;
    QByteArray mFile;
};

} // namespace

TEST(XattrHex, FormatAndParse)
{
    QByteArray bytes;
    // i * 15 for i = 0..17 gives 0, 15, ..., 255, so every hex digit appears and the last byte is
    // exactly 0xFF without wrapping.
    for (int i = 0; i < 18; ++i)
        bytes += char(i * 15);
    // The output has 16 bytes per line, upper-case digits, single spaces, and a newline after
    // every line, including the short last line of two bytes.
    const QByteArray text = "00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\nF0 FF\n";
    EXPECT_EQ(xattrtool::formatHex(bytes), text);
    EXPECT_EQ(xattrtool::parseHex(text), bytes);
    // parseHex accepts either case and needs no spaces: "0aFf" gives the two bytes 0x0A and 0xFF.
    EXPECT_EQ(xattrtool::parseHex("0aFf"), QByteArray("\x0a\xff"));
    EXPECT_EQ(xattrtool::parseHex(""), QByteArray());
    // Each bad input gives a result that tests false: an odd digit count, a non-hex digit, a 0x
    // prefix, or a lone digit after a space.
    for (const char *bad : {"0", "0g", "0x00", "00 1"})
        EXPECT_FALSE(xattrtool::parseHex(bad)) << bad;
}

TEST_F(XattrCommand, WriteThenPrintFinderInfo)
{
    // A 32-byte Finder info built with type "clpt", creator "MACS" and the alias flag.
    const QByteArray info = fixture::finderInfo("clpt", "MACS", forks::kIsAlias);
    const QByteArray hex = xattrtool::formatHex(info);
    // -wx packs write and hex into one option word; the value is formatHex's two-line form, so the
    // helper must accept newlines between bytes.
    const ProcessResult written = xattr({"-wx", kFinderInfo, hex, mFile});
    EXPECT_EQ(written.exitCode, 0) << written.standardError.constData();
    QByteArray stored;
    // The value is read back through the library, not the helper, so the writer and the reader are
    // independent of each other.
    ASSERT_EQ(forks::readFinderInfo(mFile, stored), forks::Status::Ok);
    EXPECT_EQ(stored, info);

    const ProcessResult printed = xattr({"-px", kFinderInfo, mFile});
    EXPECT_EQ(printed.exitCode, 0);
    // The first eight bytes are the ASCII of "clpt" and "MACS"; 32 bytes make two lines of 16.
    EXPECT_EQ(printed.standardOutput, "63 6C 70 74 4D 41 43 53 80 00 00 00 00 00 00 00\n"
                                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
    // Separate options and raw output.
    EXPECT_EQ(xattr({"-p", "-x", kFinderInfo, mFile}).standardOutput, printed.standardOutput);
    // Without -x, the raw 32 bytes are printed followed by a single newline.
    EXPECT_EQ(xattr({"-p", kFinderInfo, mFile}).standardOutput, info + '\n');
}

TEST_F(XattrCommand, ResourceForkRawAndHex)
{
    // A value starting with '-' in the value position is taken as data, not as an option.
    EXPECT_EQ(xattr({"-w", kResourceFork, "-raw fork-", mFile}).exitCode, 0);
    QByteArray fork;
    ASSERT_EQ(forks::readResourceFork(mFile, fork), forks::Status::Ok);
    EXPECT_EQ(fork, "-raw fork-");
    // Option letters may come in either order, so -xp prints the same hex as -px; the 10 bytes fit
    // on one line.
    EXPECT_EQ(xattr({"-xp", kResourceFork, mFile}).standardOutput,
              "2D 72 61 77 20 66 6F 72 6B 2D\n");
    // Hex input may be split by spaces and newlines: "00 01\n02" gives three bytes, two of them
    // zero.
    EXPECT_EQ(xattr({"-wx", kResourceFork, "00 01\n02", mFile}).exitCode, 0);
    ASSERT_EQ(forks::readResourceFork(mFile, fork), forks::Status::Ok);
    EXPECT_EQ(fork, QByteArray("\0\1\2", 3));
}

TEST_F(XattrCommand, ExitCodes)
{
    // This path is never created, so the helper gets ENOENT for it.
    const QByteArray missing = QFile::encodeName(mDir.path()) + "/missing";
    const QByteArray zeroInfoFile = QFile::encodeName(mDir.path()) + "/zero";
    ASSERT_TRUE(writeFile(zeroInfoFile, ""));
    // A companion whose Finder info is all zeros; the helper reports it as absent (exit 1), not as
    // a failure.
    ASSERT_EQ(forks::writeFinderInfo(zeroInfoFile, QByteArray(32, '\0')), forks::Status::Ok);
    const QByteArray brokenFile = QFile::encodeName(mDir.path()) + "/broken";
    ASSERT_TRUE(writeFile(brokenFile, ""));
    // Twenty bytes of non-AppleDouble data used as a companion; they are read back at the end to
    // show that the failed write left them unchanged.
    const QByteArray broken("\x00\x05\x16\x07 not AppleDouble", 20);
    ASSERT_TRUE(writeFile(forks::companionPath(brokenFile), broken));
    const QByteArray blankFile = QFile::encodeName(mDir.path()) + "/blank";
    ASSERT_TRUE(writeFile(blankFile, ""));
    // A companion holding only fixture::blankFork, which printing treats as no fork (exit 1).
    ASSERT_TRUE(writeFile(forks::companionPath(blankFile),
                          fixture::companion({{2, fixture::blankFork()}})));

    struct Case {
        const char *what;
        QList<QByteArray> arguments;
        int exitCode;
    };
    // Exit 1 means the file was read but the attribute is absent. Exit 2 covers missing or
    // unreadable files, malformed companions, bad values and usage errors; for example, Finder
    // info "00 11" is refused because it is not 32 bytes.
    const Case cases[] = {
        {"no companion", {"-px", kFinderInfo, mFile}, 1},
        {"no fork", {"-px", kResourceFork, mFile}, 1},
        {"all-zero Finder info", {"-px", kFinderInfo, zeroInfoFile}, 1},
        {"blank fork", {"-p", kResourceFork, blankFile}, 1},
        {"other attribute", {"-p", "com.apple.quarantine", mFile}, 1},
        {"missing file", {"-px", kFinderInfo, missing}, 2},
        {"malformed companion", {"-px", kFinderInfo, brokenFile}, 2},
        {"write to malformed companion", {"-wx", kFinderInfo, QByteArray(64, '0'), brokenFile}, 2},
        {"short Finder info", {"-wx", kFinderInfo, "00 11", mFile}, 2},
        {"bad hex", {"-wx", kResourceFork, "zz", mFile}, 2},
        {"unsupported write", {"-w", "user.x", "v", mFile}, 2},
        {"no mode", {kFinderInfo, mFile}, 2},
        {"both modes", {"-pw", kFinderInfo, mFile}, 2},
        {"unknown option", {"-pz", kFinderInfo, mFile}, 2},
        {"missing operand", {"-p", kFinderInfo}, 2},
        {"write to missing file", {"-w", kResourceFork, "x", missing}, 2},
    };
    for (const Case &c : cases) {
        const ProcessResult r = xattr(c.arguments);
        ASSERT_TRUE(r.started) << r.errorText.toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.standardError.constData();
        // No case prints anything to stdout, and every failing case must explain itself on stderr.
        EXPECT_TRUE(r.standardOutput.isEmpty()) << c.what;
        if (c.exitCode != 0) {
            EXPECT_FALSE(r.standardError.isEmpty()) << c.what;
        }
    }
    // The refused write left the malformed companion byte for byte as it was.
    EXPECT_EQ(readFile(forks::companionPath(brokenFile)), broken);
    // A failed write to a missing file must not leave a stray companion behind.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(missing)));

    // Only a missing file is said to be missing; any other failure to look
    // at it is told in the system's words.
    const QByteArray loop = QFile::encodeName(mDir.path()) + "/loop";
    // A symlink pointing to itself, so resolving loop/file fails with ELOOP rather than ENOENT.
    ASSERT_EQ(::symlink("loop", loop.constData()), 0);
    for (const QByteArray &file : {missing, loop + "/file"}) {
        const ProcessResult r = xattr({"-px", kFinderInfo, file});
        EXPECT_EQ(r.exitCode, 2);
        // Messages take the form "xattr: <path>: <reason> [errno N]". ENOENT gets its own wording,
        // while ELOOP uses strerror and the number 40 it has on Linux.
        EXPECT_EQ(r.standardError,
                  "xattr: " + file + ": " +
                      (file == missing ? QByteArray("No such file [errno 2]")
                                       : std::strerror(ELOOP) + QByteArray(" [errno 40]")) +
                      '\n');
    }
}

// The helper and the application writing different attributes of one file
// at the same time: each finds its own value after every write of its own.
TEST_F(XattrCommand, WritesAlongsideTheApplicationLoseNothing)
{
    // The helper thread makes 40 external runs while the main thread does 160 in-process fork
    // writes, so the two overlap for the helper's whole run.
    constexpr int kRounds = 40;
    int helperLost = 0;
    std::thread helper([&] {
        for (int i = 0; i < kRounds; ++i) {
            const QByteArray info = fixture::finderInfo("TEXT", "ttxt", uint16_t(i));
            // Each round's Finder info differs in its flags (i), so a lost write shows up as a
            // stale value when read back.
            xattr({"-wx", kFinderInfo, xattrtool::formatHex(info), mFile});
            QByteArray found;
            forks::readFinderInfo(mFile, found);
            // Mismatches are counted rather than asserted; both totals are compared with 0 after
            // join, so a single lost write fails the test.
            helperLost += found != info;
        }
    });
    int applicationLost = 0;
    for (int i = 0; i < kRounds * 4; ++i) {
        const QByteArray fork = "fork " + QByteArray::number(i);
        // Writes through the library in this process while the helper writes from another process,
        // to the same companion.
        forks::writeResourceFork(mFile, fork);
        QByteArray found;
        forks::readResourceFork(mFile, found);
        applicationLost += found != fork;
    }
    helper.join();
    EXPECT_EQ(helperLost, 0);
    EXPECT_EQ(applicationLost, 0);
}

// A fork too large to load is refused with a reason, and the Finder info
// beside it is still printed and written.
TEST_F(XattrCommand, HugeForkIsRefusedCleanly)
{
    // 3 << 30 = 3221225472 bytes (3 GiB), beyond the signed 32-bit maximum of 2147483647.
    const int64_t length = int64_t(3) << 30;
    // A companion with Finder info and an empty fork entry; the fork's length is patched in below.
    QByteArray head = fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}, {2, ""}});
    for (int i = 0; i < 4; ++i)
        head[46 + i] = char(uint64_t(length) >> (24 - 8 * i));
    ASSERT_TRUE(writeFile(forks::companionPath(mFile), head));
    // Extends the companion to 82 + length bytes without writing them, so the declared fork lies
    // inside the file while taking almost no disk space.
    ASSERT_EQ(::truncate(forks::companionPath(mFile).constData(), 82 + length), 0);

    const ProcessResult fork = xattr({"-p", kResourceFork, mFile});
    EXPECT_EQ(fork.exitCode, 2);
    EXPECT_TRUE(fork.standardError.contains("too large")) << fork.standardError.constData();
    EXPECT_TRUE(fork.standardOutput.isEmpty());
    // The Finder info beside the huge fork is still printed.
    EXPECT_EQ(xattr({"-p", kFinderInfo, mFile}).exitCode, 0);
    const QByteArray info = fixture::finderInfo("ttro", "ttxt");
    EXPECT_EQ(xattr({"-wx", kFinderInfo, xattrtool::formatHex(info), mFile}).exitCode, 0);
    // The Finder info write kept the 3 GiB fork's length, so the helper neither dropped nor shrank
    // an entry it could not load.
    EXPECT_EQ(forks::resourceForkLength(mFile), length);
}

// Companions the helper does not wholly own: a Finder-info entry that is
// mostly hole (two sizes) keeps its holes and the bytes after its first
// 32; a companion of 32 entries gets no 33rd (exit 2, in words, nothing
// written).
TEST_F(XattrCommand, WritesKeepHolesAndNeverMakeA33rdEntry)
{
    const QByteArray companion = forks::companionPath(mFile);
    const QByteArray end = "not the helper's bytes";
    const QByteArray info = fixture::finderInfo("ttro", "ttxt");
    // Two sizes are tried: 64 MiB, and 3 GiB, which is beyond 32-bit range.
    for (const int64_t length : {int64_t(64) << 20, int64_t(3) << 30}) {
        SCOPED_TRACE(length);
        // The companion is rebuilt each round, so the second size starts fresh rather than from
        // the first round's result.
        ASSERT_TRUE(fixture::writeSparseFinderInfoCompanion(
            companion, fixture::finderInfo("TEXT", "ttxt"), length, end));
        const ProcessResult written =
            xattr({"-wx", kFinderInfo, xattrtool::formatHex(info), mFile});
        EXPECT_EQ(written.exitCode, 0) << written.standardError.constData();
        // A fork write after the Finder info write must also leave the holes and the trailing
        // bytes alone.
        EXPECT_EQ(xattr({"-w", kResourceFork, "fork", mFile}).exitCode, 0);
        EXPECT_EQ(xattr({"-p", kFinderInfo, mFile}).standardOutput, info + '\n');
        struct stat st {};
        ASSERT_EQ(::stat(companion.constData(), &st), 0);
        // The apparent size must be exactly 50 + length + 4; for 64 MiB that is 67108918 bytes.
        EXPECT_EQ(st.st_size, 50 + length + 4);
        // st_blocks counts 512-byte units, so less than 1 MiB allocated means the holes were kept,
        // not filled with zeros.
        EXPECT_LT(st.st_blocks * 512, 1 << 20);
        QByteArray tail(end.size(), '\0');
        const int fd = ::open(companion.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Reads the end.size() bytes that end at offset 50 + length and expects `end` to be
        // unchanged there.
        EXPECT_EQ(::pread(fd, tail.data(), size_t(tail.size()), off_t(50 + length - end.size())),
                  end.size());
        ::close(fd);
        EXPECT_EQ(tail, end);
    }

    // A companion that already holds 32 entries, so each write below would need a 33rd.
    const QByteArray full = fixture::companionOfEntries(32);
    ASSERT_TRUE(writeFile(companion, full));
    // Even the absent-only -wn write is refused with "companion full" instead of being reported as
    // present or written.
    for (const QList<QByteArray> &arguments :
         {QList<QByteArray>{"-w", kResourceFork, "fork", mFile},
          QList<QByteArray>{"-wx", kFinderInfo, xattrtool::formatHex(info), mFile},
          QList<QByteArray>{"-wn", kResourceFork, "fork", mFile}}) {
        const ProcessResult r = xattr(arguments);
        EXPECT_EQ(r.exitCode, xattrtool::kExitError) << arguments.join(' ').constData();
        EXPECT_TRUE(r.standardError.contains("companion full")) << r.standardError.constData();
        // The whole companion is compared, so not even a partial change was made.
        EXPECT_EQ(readFile(companion), full);
    }
}

// With -n the helper writes only what is absent, decided under the lock
// every companion writer takes, and says so by its exit status.
TEST_F(XattrCommand, WritesOnlyWhatIsAbsentWithN)
{
    const QByteArray first = fixture::finderInfo("fdrp", "MACS", forks::kIsAlias);
    const QByteArray second = fixture::finderInfo("TEXT", "ttxt");
    const QByteArray zeroInfoFile = QFile::encodeName(mDir.path()) + "/zero";
    ASSERT_TRUE(writeFile(zeroInfoFile, ""));
    ASSERT_EQ(forks::writeFinderInfo(zeroInfoFile, QByteArray(32, '\0')), forks::Status::Ok);
    struct Case {
        const char *what;
        QList<QByteArray> arguments;
        int exitCode;
    };
    // Exit 3 means -n found the attribute present and wrote nothing. All-zero Finder info counts
    // as absent, so that write succeeds. The cases run in order, and each "present" case depends
    // on the "absent" case before it. -n with -p is a usage error.
    const Case cases[] = {
        {"Finder info absent", {"-wxn", kFinderInfo, xattrtool::formatHex(first), mFile}, 0},
        {"Finder info present", {"-wxn", kFinderInfo, xattrtool::formatHex(second), mFile}, 3},
        {"all-zero Finder info",
         {"-wxn", kFinderInfo, xattrtool::formatHex(first), zeroInfoFile},
         0},
        {"fork absent", {"-wn", kResourceFork, "fork", mFile}, 0},
        {"fork present", {"-wn", kResourceFork, "other", mFile}, 3},
        {"-n without -w", {"-pn", kFinderInfo, mFile}, 2},
    };
    for (const Case &c : cases) {
        const ProcessResult r = xattr(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.standardError.constData();
    }
    QByteArray info, fork;
    EXPECT_EQ(forks::readFinderInfo(mFile, info), forks::Status::Ok);
    // The refused write of `second` did not replace `first`.
    EXPECT_EQ(info, first);
    EXPECT_EQ(forks::readFinderInfo(zeroInfoFile, info), forks::Status::Ok);
    EXPECT_EQ(info, first);
    EXPECT_EQ(forks::readResourceFork(mFile, fork), forks::Status::Ok);
    EXPECT_EQ(fork, "fork");
}

// Told the file examined (-i DEV:INO), the helper refuses another at the
// name: nothing is written, and no new companion is made like it.
TEST_F(XattrCommand, RefusesAnotherFileThanTheOneExamined)
{
    const QByteArray other = QFile::encodeName(mDir.path()) + "/other";
    ASSERT_TRUE(writeFile(other, "another file"));
    // examined is the data file and swapped is another file, as if something had been put at the
    // name after the caller looked.
    struct stat examined {
    }, swapped{};
    ASSERT_EQ(::lstat(mFile.constData(), &examined), 0);
    ASSERT_EQ(::lstat(other.constData(), &swapped), 0);
    // Builds the -i value as the decimal device number, a colon, then the decimal inode number.
    const auto identity = [](const struct stat &st) {
        return QByteArray::number(qulonglong(st.st_dev)) + ':' +
               QByteArray::number(qulonglong(st.st_ino));
    };
    const QByteArray info = xattrtool::formatHex(fixture::finderInfo("fdrp", "MACS"));
    const ProcessResult refused =
        xattr({"-wxn", "-i", identity(swapped), kFinderInfo, info, mFile});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.standardError.contains("not the file examined"))
        << refused.standardError.constData();
    // No companion is created, since the refusal came before any write.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(mFile)));
    // -i is checked for prints as well as writes.
    EXPECT_EQ(xattr({"-px", "-i", identity(swapped), kFinderInfo, mFile}).exitCode, 2);
    // "1" has no colon or inode part, so it is refused with exit 2.
    EXPECT_EQ(xattr({"-wxn", "-i", "1", kFinderInfo, info, mFile}).exitCode, 2);
    // With the matching identity, the same -n write goes through and makes the companion.
    EXPECT_EQ(xattr({"-wxn", "-i", identity(examined), kFinderInfo, info, mFile}).exitCode, 0);
    EXPECT_TRUE(testfiles::exists(forks::companionPath(mFile)));
}

// A write past the file-size limit ends the helper with an error, never
// with SIGXFSZ: the program learns the write failed and why.
TEST_F(XattrCommand, WritePastTheFileSizeLimitIsAnError)
{
    const QByteArray fork(64 * 1024, 'x');
    // The helper started from the child inherits its RLIMIT_FSIZE and the default SIGXFSZ action
    // across exec.
    const int status = childprocess::run([&] {
        ::signal(SIGXFSZ, SIG_DFL); // as a program started from a shell has it
        // 4096 bytes, well below the 65536-byte fork, so the companion write must hit the limit.
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 90;
        const ProcessResult r = xattr({"-w", kResourceFork, fork, mFile});
        // Returns 0 only if the helper exited normally, not by signal, and reported failure.
        return r.exitedNormally() && r.exitCode != xattrtool::kExitOk ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(testfiles::exists(forks::companionPath(mFile)));
}

// A folder another writer keeps locked: a write waits at most -t
// milliseconds, writes nothing and exits 4 ("folder busy").
TEST_F(XattrCommand, WriteIntoABusyFolderExitsBusy)
{
    const QByteArray info = xattrtool::formatHex(fixture::finderInfo("TEXT", "ttxt"));
    UniqueFd held;
    // The folder lock is held from this process through the whole case loop, so every helper write
    // finds the folder busy.
    ASSERT_TRUE(forks::FolderLock::tryLock(QFile::encodeName(mDir.path()), held));
    struct Case {
        const char *what;
        QList<QByteArray> arguments;
        int exitCode;
    };
    // -t 0 tries the lock once and -t 20 waits up to 20 ms; both exit with kExitBusy. Non-numeric
    // or negative waits, and -t with no value, are usage errors.
    const Case cases[] = {
        {"tried once", {"-wxn", "-t", "0", kFinderInfo, info, mFile}, xattrtool::kExitBusy},
        {"short wait", {"-wx", "-t", "20", kFinderInfo, info, mFile}, xattrtool::kExitBusy},
        {"fork", {"-w", "-t", "0", kResourceFork, "fork", mFile}, xattrtool::kExitBusy},
        {"no number", {"-wx", "-t", "soon", kFinderInfo, info, mFile}, xattrtool::kExitError},
        {"negative", {"-wx", "-t", "-1", kFinderInfo, info, mFile}, xattrtool::kExitError},
        {"no value", {"-wxt"}, xattrtool::kExitError},
    };
    for (const Case &c : cases) {
        const ProcessResult r = xattr(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.standardError.constData();
    }
    // None of the busy writes made a companion.
    EXPECT_FALSE(testfiles::exists(forks::companionPath(mFile)));
    // Releasing the lock lets the same write succeed at once with -t 0.
    held.reset();
    EXPECT_EQ(xattr({"-wx", "-t", "0", kFinderInfo, info, mFile}).exitCode, xattrtool::kExitOk);
    EXPECT_TRUE(forks::hasFinderInfo(mFile));
}

namespace {

// Read by a plain-function hook that cannot capture state; it is reset before each child starts,
// so the child's copy begins false.
bool gStopped = false;

// Stops the process the first time its companion temporary is complete.
void stopOnceWhenWritten(const char *point)
{
    // Only the first arrival at kCompanionTemporaryWritten stops the process; later write points
    // pass straight through.
    if (!gStopped && std::strcmp(point, forks::kCompanionTemporaryWritten) == 0) {
        gStopped = true;
        ::raise(SIGSTOP);
    }
}

} // namespace

// Returns once a file changed now gets another change time than `path`
// has: the kernel stamps change times from a coarse clock.
void untilChangeTimeMoves(const QByteArray &path)
{
    struct stat then {
    }, now{};
    // The companion's change time before the rewrite, used as the reference.
    ASSERT_EQ(::lstat(path.constData(), &then), 0);
    const QByteArray probe = path + ".probe";
    // Writes a probe beside the companion until the probe's ctime differs, so the next write to
    // the companion is sure to get a new ctime too.
    do {
        ASSERT_TRUE(writeFile(probe, "x"));
        ASSERT_EQ(::lstat(probe.constData(), &now), 0);
    } while (now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
             now.st_ctim.tv_nsec == then.st_ctim.tv_nsec);
    ::unlink(probe.constData());
}

// A helper run raced by a program that takes no lock: that program
// rewrites the companion in place after the helper read it and before its
// rename, growing it or keeping its size (as a Finder-info change does).
// The helper reads the companion again and makes its change on it, so the
// other program's change is kept.
TEST_F(XattrCommand, CompanionChangedBeforeTheRenameIsReadAgain)
{
    const QByteArray companion = forks::companionPath(mFile);
    // "their fork" is 10 bytes against the 8 of "old fork", so it grows the companion; "new fork"
    // is also 8 bytes, so it keeps the size.
    for (const QByteArray &theirs : {QByteArray("their fork"), QByteArray("new fork")}) {
        SCOPED_TRACE(theirs.constData());
        ASSERT_TRUE(writeFile(companion, fixture::companion({{2, "old fork"}})));
        const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
        gStopped = false;
        // The child runs the helper's code in-process, so the write-point hook applies; it stops
        // itself once its temporary companion is written, before the rename.
        const pid_t helper = childprocess::startStopped([&] {
            forks::setWritePointHook(&stopOnceWhenWritten);
            QByteArray out, err;
            return xattrtool::run({"-wx", kFinderInfo, xattrtool::formatHex(info), mFile}, out,
                                  err);
        });
        ASSERT_GT(helper, 0);
        // Ensures the in-place rewrite below changes the companion's ctime, even in the case where
        // the size stays the same.
        untilChangeTimeMoves(companion);
        // Rewrites the same inode without taking any lock while the helper is held.
        ASSERT_TRUE(writeFile(companion, fixture::companion({{2, theirs}}))); // in place
        // Resumes the helper, which then reaches its rename.
        childprocess::signalChild(helper, SIGCONT);
        EXPECT_EQ(childprocess::exitStatus(helper), xattrtool::kExitOk);
        QByteArray fork, found;
        EXPECT_EQ(forks::readResourceFork(mFile, fork), forks::Status::Ok);
        // The other program's fork survived the helper's rename.
        EXPECT_EQ(fork, theirs);
        EXPECT_EQ(forks::readFinderInfo(mFile, found), forks::Status::Ok);
        // The helper's own Finder info change is still applied on top.
        EXPECT_EQ(found, info);
    }
}

// With -a the helper acts as the user it is told of, as a privileged
// program acting for a file's owner does: what it makes is that user's,
// and what that user may not do is refused with the system's reason.
TEST(XattrActingAs, ActsAsTheUserItIsToldOf)
{
    TARVELO_NEEDS_OTHER_USER();
    const QTemporaryDir dir;
    // A root folder other users may enter; an empty result means it could not be provided.
    const QByteArray root = otheruser::rootOthersMayEnter(dir);
    ASSERT_FALSE(root.isEmpty());
    const QByteArray open = root + "/open";
    const QByteArray closed = root + "/closed";
    for (const QByteArray &folder : {open, closed}) {
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        ASSERT_TRUE(writeFile(folder + "/file", "data"));
        ASSERT_TRUE(otheruser::giveToNobody((folder + "/file").constData()));
    }
    // Only `open` itself goes to nobody. `closed` stays with the test user at mode 0755, so nobody
    // cannot create a companion there.
    ASSERT_TRUE(otheruser::giveToNobody(open.constData()));
    // Three colon-separated numbers: nobody's uid, then its group twice. Bad identities below fail
    // to parse: too few fields, a non-number, or junk after a comma.
    const QByteArray nobody = QByteArray::number(otheruser::kNobody) + ':' +
                              QByteArray::number(otheruser::kNobodyGroup) + ':' +
                              QByteArray::number(otheruser::kNobodyGroup);
    // 8 + 56 hex digits make the 32 bytes Finder info needs.
    const QByteArray hex = "66647270" + QByteArray(56, '0');
    struct Case {
        QByteArray folder;
        int exitCode;
        const char *said; // the end of its message
    };
    const Case cases[] = {
        {open, xattrtool::kExitOk, ""},
        {closed, xattrtool::kExitError, "Permission denied [errno 13]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.constData());
        const QByteArray file = c.folder + "/file";
        const ProcessResult r = xattr({"-a", nobody, "-wx", kFinderInfo, hex, file});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.standardError.constData();
        // The open case has an empty suffix, which every message ends with; the closed case must
        // end with EACCES's wording and number.
        EXPECT_TRUE(r.standardError.endsWith(c.said)) << r.standardError.constData();
        struct stat st {};
        const bool made = ::lstat(forks::companionPath(file).constData(), &st) == 0;
        // A companion exists exactly when the write succeeded, and it is then owned by nobody's
        // uid and gid.
        EXPECT_EQ(made, c.exitCode == xattrtool::kExitOk);
        if (made) {
            EXPECT_EQ(st.st_uid, otheruser::kNobody);
            EXPECT_EQ(st.st_gid, otheruser::kNobodyGroup);
        }
    }
    // An identity it cannot read is a usage error.
    for (const QByteArray bad : {"65534", "65534:x:1", "1:2:3,y"})
        EXPECT_EQ(xattr({"-a", bad, "-p", kFinderInfo, open + "/file"}).exitCode,
                  xattrtool::kExitError)
            << bad.constData();
}
