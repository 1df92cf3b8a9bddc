// Repairs whose writes fail or are cut short: the file is listed "failed"
// (or the process is gone), nothing half-written is left behind, and the
// next run finishes the repair.
#include "EngineHarness.h"
#include "app/Application.h"
#include "carbon/ResourceForkFormat.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/CompanionNames.h"
#include "framework/ProcessRunner.h"
#include "resfork/WritePoints.h"
#include "support/ChildProcess.h"
#include "support/ImmutableFile.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

// The case tables name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// An internet location whose resource fork, once written, needs far more
// room than an empty fork would.
const QByteArray kLongUrl = "http://example.com/" + QByteArray(3000, 'a');
const QByteArray kSite = "Site.webloc";

// Examines one file on the calling thread, as the worker would.
class DirectWindow : public HeadlessWindow {
public:
    // The status the examination listed for the file; "(none)" when nothing
    // was listed.
    QString examine(const QByteArray &path)
    {
        processFile(FolderItem::fromNativePath(path), true, false);
        const ResultBatch batch = takeResults();
        return batch.results.empty() ? QStringLiteral("(none)") : batch.results.front()->status;
    }
};

class FailedWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/tree";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    }
    QByteArray at(const QByteArray &name) const { return root + '/' + name; }

    // A run with changes allowed repairs the internet location completely.
    void expectRerunWritesTheFork()
    {
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(at(kSite));
        ASSERT_TRUE(window.runToEnd());
        expectResults(window, root, {{.path = kSite, .status = "√ (updated)", .updated = true}});
        QByteArray bytes;
        rsrcfork::ResourceMap map;
        ASSERT_EQ(forks::readResourceFork(at(kSite), bytes), forks::Status::Ok);
        ASSERT_EQ(rsrcfork::parse(bytes, map), rsrcfork::FormatError::None);
        ASSERT_EQ(map.types.size(), 2u);
        EXPECT_EQ(map.types[0].resources.at(0).data, kLongUrl);
        EXPECT_EQ(map.types[1].resources.at(0).data, kLongUrl);
    }

    QTemporaryDir dir;
    QByteArray root;
    ScopedLog log;
};

// The fork's write runs out of room (a file-size limit in a child process
// that examines the file): "failed" with the system's reason, no
// companion, no log line; the next run writes the fork.
TEST_F(FailedWrites, ResourceForkWriteOutOfRoomFailsAndLeavesNoFork)
{
    ASSERT_TRUE(classic::build(root, {{kSite, classic::webloc(kLongUrl)}}));
    DirectWindow window;
    const int code = childprocess::run([&] {
        if (!childprocess::limitFileSize(2048))
            return 10;
        return window.examine(at(kSite)) == QLatin1String("failed (File too large)") ? 0 : 11;
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(testfiles::exists(forks::companionPath(at(kSite))));
    EXPECT_TRUE(log.lines().isEmpty());
    expectRerunWritesTheFork();
}

const char *gStopAt = nullptr;

void stopAtNamedPoint(const char *point)
{
    if (gStopAt && std::strcmp(point, gStopAt) == 0)
        ::raise(SIGSTOP);
}

// The process is killed after the fork was created, or just before it is
// closed: the file is as before and the next run writes the fork.
TEST_F(FailedWrites, KillBetweenForkCreationAndCloseLeavesTheFileRepairable)
{
    using namespace ResourceForkReplacement;
    for (const char *point : {kForkCreatedPoint, kForkClosingPoint}) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(classic::build(root, {{kSite, classic::webloc(kLongUrl)}}));
        ASSERT_EQ(forks::resourceForkLength(at(kSite)), 0);
        DirectWindow window;
        gStopAt = point;
        const bool killed = childprocess::killWhereItStops([&] {
            forks::setWritePointHook(stopAtNamedPoint);
            window.examine(at(kSite));
            return 0;
        });
        ASSERT_TRUE(killed);
        EXPECT_FALSE(testfiles::exists(forks::companionPath(at(kSite))));
        EXPECT_EQ(testfiles::readFile(at(kSite)), classic::webloc(kLongUrl));
        expectRerunWritesTheFork();
        ASSERT_EQ(::unlink(forks::companionPath(at(kSite)).constData()), 0);
    }
}

// A rename that adds an extension is killed on its way: the next run that
// may add extensions ends with the file renamed and its execute bits
// cleared, as a run that was never stopped.
TEST_F(FailedWrites, KilledRenameLeavesNoExecuteBitsBehind)
{
    for (const char *point : {companionnames::kCompanionStaged, companionnames::kFileRenamed}) {
        SCOPED_TRACE(point);
        QTemporaryDir scratch;
        const QByteArray folder = QFile::encodeName(scratch.path());
        ASSERT_TRUE(classic::build(
            folder,
            {{"tool", "#!/bin/sh\necho hi\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755}}));
        gStopAt = point;
        const bool killed = childprocess::killWhereItStops([&] {
            forks::setWritePointHook(stopAtNamedPoint);
            HeadlessWindow window;
            window.processFile(FolderItem::fromNativePath(folder + "/tool"), false, true);
            return 0;
        });
        ASSERT_TRUE(killed);

        HeadlessWindow window;
        window.addExtChk = true;
        window.queue(folder);
        ASSERT_TRUE(window.runToEnd());
        EXPECT_EQ(testfiles::namesIn(folder), (QList<QByteArray>{"._tool.txt", "tool.txt"}));
        EXPECT_EQ(testfiles::permissions(folder + "/tool.txt"), 0644u);
    }
}

// A rename that is refused leaves the execute bits as they were.
TEST_F(FailedWrites, RefusedRenameKeepsTheExecuteBits)
{
    ASSERT_TRUE(classic::build(
        root, {{"tool", "#!/bin/sh\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755},
               {"tool.txt", "another file\n"}}));
    HeadlessWindow window;
    window.addExtChk = true;
    window.queue(at("tool"));
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_TRUE(window.listed[0]->status.startsWith("failed ("))
        << window.listed[0]->status.toStdString();
    EXPECT_EQ(testfiles::permissions(at("tool")), 0755u);
    EXPECT_TRUE(log.lines().isEmpty());
}

// Runs the real commands, except that the xattr helper's attribute write
// ends badly: it reports an error, or it is killed before or after it
// wrote.
class XattrWriteEndsBadly : public ProcessRunner {
public:
    enum class End { Error, KilledBeforeWriting, KilledAfterWriting };
    explicit XattrWriteEndsBadly(End end) : mEnd(end) {}

    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        if (!program.endsWith("/xattr") || !arguments.value(0).startsWith("-w"))
            return ProcessRunner::run(program, arguments, options);
        ProcessResult ended;
        if (mEnd == End::KilledAfterWriting)
            ended = ProcessRunner::run(program, arguments, options);
        ended.started = true;
        if (mEnd == End::Error) {
            ended.exitCode = 2;
            ended.standardError =
                "xattr: " + arguments.last() + ": cannot read or write the companion\n";
        } else {
            ended.exitCode = -1;
            ended.signal = SIGKILL;
        }
        return ended;
    }

private:
    End mEnd;
};

// Whatever the helper did before it ended is what the row and the log say;
// what it did not do, a rerun does.
TEST_F(FailedWrites, FinderInfoWriteThatEndsBadlyIsListedAsTheDiskShowsIt)
{
    using End = XattrWriteEndsBadly::End;
    const struct {
        End end;
        QString status;
        bool written;
    } cases[] = {
        {End::Error, "failed (cannot read or write the companion)", false},
        {End::KilledBeforeWriting, "failed (xattr command ended by signal 9)", false},
        {End::KilledAfterWriting, "√ (updated)", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // Each case in a folder of its own.
        const QByteArray folder = at(QByteArray::number(++n));
        const QByteArray alias = folder + "/Old alias";
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        ASSERT_TRUE(classic::build(folder, {{"Old alias", classic::bookmark()}}));
        const qsizetype logged = log.lines().size();
        ProcessRunner::setCurrent(std::make_shared<XattrWriteEndsBadly>(c.end));
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(alias);
        const bool ended = window.runToEnd();
        ProcessRunner::setCurrent(nullptr);
        ASSERT_TRUE(ended);
        expectResults(window, folder,
                      {{.path = "Old alias",
                        .status = c.status,
                        .updated = c.written,
                        .kind = "Alias file"}});
        EXPECT_EQ(testfiles::exists(forks::companionPath(alias)), c.written);
        EXPECT_EQ(testfiles::readFile(alias), classic::bookmark());
        EXPECT_EQ(log.lines().mid(logged),
                  c.written ? QList<QByteArray>{"Fix Alias '" + alias + "' by adding FinderInfo"}
                            : QList<QByteArray>());

        // With the helper working again, a rerun repairs what is left, once.
        HeadlessWindow again;
        again.updateChk = true;
        again.queue(alias);
        ASSERT_TRUE(again.runToEnd());
        if (c.written) {
            EXPECT_TRUE(again.listed.empty());
        } else {
            expectResults(again, folder,
                          {{.path = "Old alias",
                            .status = "√ (updated)",
                            .updated = true,
                            .kind = "Alias file"}});
        }
        EXPECT_EQ(log.lines().size(), logged + 1);
    }
}

// A whole run in a child started as the application starts, under a
// file-size limit (ulimit -f) and with nothing else prepared: the write
// past the limit fails, the row says why, no temporary stays, and a rerun
// without the limit repairs the file.
TEST_F(FailedWrites, FileSizeLimitFailsTheWriteAndTheRunGoesOn)
{
    const std::vector<rsrcfixture::Type> clipping = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    ASSERT_TRUE(classic::build(root, {{"Note.textClipping", "", clipping}}));
    int code = -1;
    const QByteArray status = textFromChild(
        [&](int statusFd) {
            const Application app;
            const struct rlimit limit = {16, 16};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
            HeadlessWindow window;
            window.updateChk = true;
            window.queue(root);
            if (!window.runToEnd() || window.listed.size() != 1)
                return 11;
            return sendAll(statusFd, window.listed[0]->status.toUtf8()) ? 0 : 12;
        },
        code);
    ASSERT_EQ(code, 0) << "the child did not end its run normally";
    EXPECT_EQ(status, "error: File too large");
    EXPECT_EQ(testfiles::namesIn(root),
              QList<QByteArray>({"._Note.textClipping", "Note.textClipping"}));
    EXPECT_EQ(testfiles::readFile(at("Note.textClipping")), QByteArray());
    EXPECT_TRUE(log.lines().isEmpty());

    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    expectResults(window, root,
                  {{.path = "Note.textClipping", .status = "√ (updated)", .updated = true}});
}

// A folder whose entries cannot be removed or renamed away once made
// (append-only): no change can be renamed into place there, so none is
// begun. Each file's row says why, no temporary is left that nothing could
// remove, and a run after the attribute is gone repairs the files.
TEST_F(FailedWrites, AppendOnlyFolderGetsNoTemporaries)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(classic::build(root, {{"Note.textClipping", clip},
                                      {"Fork.textClipping", "", text},
                                      {"Old alias", classic::bookmark()}}));
    const QList<QByteArray> names = testfiles::namesIn(root);
    {
        const testfiles::ScopedImmutable appendOnly(root, FS_APPEND_FL);
        if (!appendOnly.isSet())
            TARVELO_SKIP_UNLESS("the append-only attribute cannot be set here (it needs "
                                "CAP_LINUX_IMMUTABLE and a file system that keeps it)");
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        // The alias's Finder info is written by the xattr helper, which
        // hands back the system's reason: the row gives it.
        ASSERT_EQ(window.listed.size(), 3u);
        const ProcessingResult *alias = window.resultFor(at("Old alias"));
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(alias->status, QLatin1String("failed (Operation not permitted)"));
        EXPECT_EQ(window.resultFor(at("Note.textClipping"))->status,
                  QLatin1String("failed (Operation not permitted)"));
        EXPECT_EQ(window.resultFor(at("Fork.textClipping"))->status, QLatin1String("not writable"));
        EXPECT_EQ(testfiles::namesIn(root), names);
    }
    EXPECT_TRUE(log.lines().isEmpty());

    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    expectResults(
        window, root,
        {{.path = "Note.textClipping", .status = "√ (updated)", .updated = true},
         {.path = "Fork.textClipping", .status = "√ (updated)", .updated = true},
         {.path = "Old alias", .status = "√ (updated)", .updated = true, .kind = "Alias file"}});
}

// Entries that are mount points (a file bind-mounted over a companion or
// a data file) cannot be renamed over or removed: EBUSY. Each change that
// meets one fails and its row says the system's reason, as for any other
// refused write; nothing else is changed. The mounts are made in a child
// with a mount namespace of its own.
TEST_F(FailedWrites, MountedEntriesFailWithTheSystemsReason)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(classic::build(
        root, {{"Note.textClipping", clip, {}, classic::FinderInfo{"clpt", "MACS"}},
               {"Fork.textClipping", "", text},
               {"Old alias", classic::bookmark(), {}, classic::FinderInfo{"fdrp", "MACS"}},
               {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}},
               {"report", "%PDF-1.4\n"}}));
    // What is mounted over each entry: a copy of itself, made outside.
    const QList<QByteArray> mounted = {"._Note.textClipping", "Fork.textClipping", "._Old alias",
                                       "._photo2", "report"};
    const QByteArray outside = QFile::encodeName(dir.path()) + "/outside";
    ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
    for (const QByteArray &name : mounted)
        ASSERT_TRUE(testfiles::writeFile(outside + '/' + name, testfiles::readFile(at(name))));
    const QList<QByteArray> names = testfiles::namesIn(root);
    int code = -1;
    const QByteArray rows = textFromChild(
        [&](int rowsFd) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 20;
            for (const QByteArray &name : mounted) {
                if (::mount((outside + '/' + name).constData(), at(name).constData(), nullptr,
                            MS_BIND, nullptr) != 0)
                    return 21;
            }
            return sendRowsOfFullRun(root, rowsFd);
        },
        code);
    if (code == 20 || code == 21)
        TARVELO_SKIP_UNLESS("this process may not make mounts (it needs CAP_SYS_ADMIN)");
    ASSERT_EQ(code, 0);
    const QByteArray busy = "|failed (Device or resource busy)\n";
    EXPECT_EQ(rows.toStdString(), (at("Fork.textClipping") + "|error: Device or resource busy\n" +
                                   at("Note.textClipping") + busy + at("Old alias") + busy +
                                   at("photo2") + busy + at("report") + busy)
                                      .toStdString());
    // Each file as it was: its name, its companion (nothing was renamed,
    // copied or left behind), its data.
    EXPECT_EQ(testfiles::namesIn(root), names);
    EXPECT_EQ(testfiles::readFile(at("Fork.textClipping")), QByteArray());
    EXPECT_TRUE(log.lines().isEmpty());
}

// Holds leases (fcntl F_SETLEASE) on files from a child process, as a file
// server holds them on the files its clients have open, until destroyed. The
// holder never lets go when asked: each lease stays until it ends (or the
// kernel's lease-break-time, far longer than a run here, passes).
class LeaseHolder {
public:
    // `leases`: path and F_RDLCK or F_WRLCK.
    explicit LeaseHolder(const std::vector<std::pair<QByteArray, int>> &leases)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(mRelease) != 0)
            return;
        mPid = childprocess::start([&] {
            ::close(ready[0]);
            ::close(mRelease[1]);
            std::signal(SIGIO, SIG_IGN); // the kernel's request to let go
            for (const auto &[path, type] : leases) {
                const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0 || ::fcntl(fd, F_SETLEASE, type) != 0)
                    return 1;
            }
            if (::write(ready[1], "r", 1) != 1)
                return 2;
            char byte;
            while (::read(mRelease[0], &byte, 1) < 0 && errno == EINTR) {
            }
            return 0;
        });
        ::close(ready[1]);
        ::close(mRelease[0]);
        char byte = 0;
        mHeld = mPid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LeaseHolder()
    {
        ::close(mRelease[1]);
        if (mPid > 0)
            childprocess::exitStatus(mPid);
    }
    LeaseHolder(const LeaseHolder &) = delete;
    LeaseHolder &operator=(const LeaseHolder &) = delete;
    bool held() const { return mHeld; }

private:
    int mRelease[2] = {-1, -1};
    pid_t mPid = -1;
    bool mHeld = false;
};

// Files and companions that another program holds a lease on (a write
// lease keeps out every open, a read lease openings for writing) are not
// waited for: each change that meets a lease fails at once, its row says
// the file is in use, nothing is changed, and a run after the holder has
// let go makes the changes.
TEST_F(FailedWrites, LeasedFilesAreListedInUseAndARerunRepairsThem)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(
        classic::build(root, {{"Note.textClipping", clip},
                              {"Other.textClipping", clip, {}, classic::FinderInfo{"clpt", "MACS"}},
                              {"Fork.textClipping", "", text},
                              {"Read.textClipping", "", text},
                              {"Old alias", classic::bookmark()},
                              {"report", "%PDF-1.4\n"},
                              {"letter.txt", "Dear"}}));
    const QList<QByteArray> names = testfiles::namesIn(root);
    {
        // What each change opens: the data fork read for a new resource
        // fork, the companion to be rewritten, the file a data fork
        // replaces, the file the type command reads; and what a look
        // opens: the first bytes that would tell an alias.
        const LeaseHolder holder({{at("Note.textClipping"), F_WRLCK},
                                  {at("._Other.textClipping"), F_RDLCK},
                                  {at("Fork.textClipping"), F_WRLCK},
                                  {at("Read.textClipping"), F_RDLCK},
                                  {at("Old alias"), F_WRLCK},
                                  {at("report"), F_WRLCK},
                                  {at("letter.txt"), F_WRLCK}});
        TARVELO_NEEDS(holder.held(), "no lease can be taken here (leases disabled, or a file "
                                     "system without them)");
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        const QString inUse = QStringLiteral("failed (file in use by another program)");
        const QString dataInUse = QStringLiteral("error: file in use by another program");
        expectResults(window, root,
                      {{.path = "Note.textClipping", .status = inUse},
                       {.path = "Other.textClipping", .status = inUse},
                       {.path = "Fork.textClipping", .status = dataInUse},
                       {.path = "Read.textClipping", .status = dataInUse},
                       {.path = "Old alias", .status = inUse},
                       {.path = "report", .status = inUse},
                       {.path = "letter.txt", .status = inUse}});
        EXPECT_EQ(testfiles::namesIn(root), names);
    }
    // Read once the leases are gone: this open would wait for them.
    EXPECT_EQ(testfiles::readFile(at("Fork.textClipping")), QByteArray());
    EXPECT_TRUE(log.lines().isEmpty());

    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    const QString updated = QStringLiteral("√ (updated)");
    expectResults(window, root,
                  {{.path = "Note.textClipping", .status = updated, .updated = true},
                   {.path = "Other.textClipping", .status = updated, .updated = true},
                   {.path = "Fork.textClipping", .status = updated, .updated = true},
                   {.path = "Read.textClipping", .status = updated, .updated = true},
                   {.path = "Old alias", .status = updated, .updated = true, .kind = "Alias file"},
                   {.path = "report",
                    .status = "added ext",
                    .didAddExt = true,
                    .typeFromFileCmd = "PDF document",
                    .nameAfter = "report.pdf"}});
}

} // namespace
