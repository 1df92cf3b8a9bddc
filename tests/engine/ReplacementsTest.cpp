// Repairs on volumes that keep no modes or owners, temporaries left by a
// killed writer, and the reason a full disk gives.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FileModes.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "forks/WriteTemporaries.h"
#include "framework/CompanionNames.h"
#include "support/ChildProcess.h"
#include "support/FileFaults.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using forks::filemodes::Volume;

const std::vector<rsrcfixture::Type> kClippingRsrc = {
    {"TEXT", {{256, std::nullopt, "Hello"}}},
};

class Replacements : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/tree";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    }
    void TearDown() override
    {
        forks::filemodes::setVolumeForTesting(Volume::KeepsModes);
        companionnames::setHardLinksDisabledForTesting(false);
        forks::setWritePointHook(nullptr);
    }
    QByteArray at(const QByteArray &name) const { return root + '/' + name; }

    // One run over the tree; the listed statuses by file name.
    // queued: the file or folder queued, the tree's folder when empty.
    std::map<std::string, std::string> run(bool update, bool addExt = false,
                                           const QByteArray &queued = {})
    {
        HeadlessWindow window;
        window.updateChk = update;
        window.addExtChk = addExt;
        window.queue(queued.isEmpty() ? root : queued);
        EXPECT_TRUE(window.runToEnd());
        std::map<std::string, std::string> statuses;
        for (const ProcessingResultPtr &result : window.listed)
            statuses[result->path.mid(root.size() + 1).toStdString()] =
                result->status.toStdString();
        return statuses;
    }

    // The write temporaries in the tree's folder.
    QList<QByteArray> temporaries() const
    {
        QList<QByteArray> temps;
        for (const QByteArray &name : testfiles::namesIn(root)) {
            if (forks::writetemp::isTemporaryName(name))
                temps.append(root + '/' + name);
        }
        return temps;
    }

    QTemporaryDir dir;
    QByteArray root;
    ScopedLog log;
};

// A volume that refuses chmod and chown (FAT through FUSE answers ENOSYS or
// EPERM) still takes every repair: a data fork (file stream), a resource
// fork (companion), a rename with a staged companion copy (no hard links
// there) whose execute bits cannot be cleared. What the volume refuses
// never makes a file more open than it was.
TEST_F(Replacements, VolumeThatRefusesModesStillTakesEveryRepair)
{
    for (const int refusal : {ENOSYS, EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(refusal));
        QTemporaryDir caseDir;
        root = QFile::encodeName(caseDir.path());
        ASSERT_TRUE(classic::build(
            root, {{"Note.textClipping", "", kClippingRsrc, std::nullopt, 0640},
                   {"Site.webloc", classic::webloc("http://example.com/")},
                   {"tool", "#!/bin/sh\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755}}));
        forks::filemodes::setVolumeForTesting(Volume::RefusesModes, refusal);
        companionnames::setHardLinksDisabledForTesting(true);
        const std::map<std::string, std::string> statuses = run(true, true);
        forks::filemodes::setVolumeForTesting(Volume::KeepsModes);

        EXPECT_EQ(statuses,
                  (std::map<std::string, std::string>{{"Note.textClipping", "√ (updated)"},
                                                      {"Site.webloc", "√ (updated)"},
                                                      {"tool", "added ext"}}));
        EXPECT_EQ(testfiles::permissions(at("Note.textClipping")) & ~0640u, 0u);
        EXPECT_EQ(testfiles::permissions(forks::companionPath(at("Site.webloc"))) & ~0644u, 0u);
        EXPECT_EQ(testfiles::permissions(forks::companionPath(at("tool.txt"))) & ~0755u, 0u);
        EXPECT_FALSE(log.lines().contains("Remove executable flags from '" + at("tool.txt") + "'"));
        EXPECT_TRUE(temporaries().isEmpty());
    }
}

// A FAT image mounted through fusefat (FUSE), made and mounted for one test
// and unmounted after it.
class FatVolume {
public:
    explicit FatVolume(const QByteArray &folder)
        : mImage(folder + "/fat.img"), mPoint(folder + "/mnt")
    {
        if (::access(kMkfs, X_OK) != 0 || ::access(kFusefat, X_OK) != 0) {
            mProblem = "mkfs.fat or fusefat is missing: scripts/install-deps installs them";
            return;
        }
        if (::mkdir(mPoint.constData(), 0755) != 0 ||
            command({kMkfs, "-C", mImage.constData(), "16384"}) != 0) {
            mProblem = "cannot make a FAT image";
            return;
        }
        struct stat folderSt {
        }, pointSt{};
        mMounted = command({kFusefat, "-o", "rw+", mImage.constData(), mPoint.constData()}) == 0 &&
                   ::stat(folder.constData(), &folderSt) == 0 &&
                   ::stat(mPoint.constData(), &pointSt) == 0 && folderSt.st_dev != pointSt.st_dev;
    }
    ~FatVolume()
    {
        if (mMounted)
            command({kFusermount, "-u", mPoint.constData()});
    }
    FatVolume(const FatVolume &) = delete;
    FatVolume &operator=(const FatVolume &) = delete;

    const char *problem() const { return mProblem; }
    bool mounted() const { return mMounted; }
    const QByteArray &root() const { return mPoint; }

private:
    static constexpr char kMkfs[] = "/usr/sbin/mkfs.fat";
    static constexpr char kFusefat[] = "/usr/bin/fusefat";
    static constexpr char kFusermount[] = "/usr/bin/fusermount";

    // Runs a program with an argument list, its output discarded; its exit
    // status, or -1.
    static int command(std::vector<const char *> argv)
    {
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], const_cast<char *const *>(argv.data()));
            ::_exit(127);
        }
        return childprocess::exitStatus(pid);
    }

    QByteArray mImage;
    QByteArray mPoint;
    const char *mProblem = nullptr;
    bool mMounted = false;
};

// The same repairs on a real FAT volume through FUSE: fusefat refuses
// chmod, hard links, and a truncate to the size a file has or a larger
// one. A companion written whole is never truncated there.
TEST_F(Replacements, RealFatVolumeThroughFuseTakesEveryRepair)
{
    FatVolume fat(QFile::encodeName(dir.path()));
    if (fat.problem())
        FAIL() << fat.problem();
    if (!fat.mounted())
        TARVELO_SKIP_UNLESS("the system refuses to mount a FAT image through FUSE here");
    // Built where modes are kept, then copied byte for byte onto the volume.
    ASSERT_TRUE(
        classic::build(root, {{"Note.textClipping", "", kClippingRsrc},
                              {"Site.webloc", classic::webloc("http://example.com/")},
                              {"tool", "#!/bin/sh\n", {}, classic::FinderInfo{"TEXT", "ttxt"}}}));
    for (const QByteArray &name : testfiles::namesIn(root))
        ASSERT_TRUE(
            testfiles::writeFile(fat.root() + '/' + name, testfiles::readFile(root + '/' + name)));
    root = fat.root();

    EXPECT_EQ(run(true, true),
              (std::map<std::string, std::string>{{"Note.textClipping", "√ (updated)"},
                                                  {"Site.webloc", "√ (updated)"},
                                                  {"tool", "added ext"}}));
    EXPECT_GT(testfiles::readFile(at("Note.textClipping")).size(), 0);
    EXPECT_GT(forks::resourceForkLength(at("Site.webloc")), 0);
    EXPECT_EQ(testfiles::namesIn(root),
              (QList<QByteArray>{"._Note.textClipping", "._Site.webloc", "._tool.txt",
                                 "Note.textClipping", "Site.webloc", "tool.txt"}));
}

// exFAT through FUSE accepts chmod and keeps the bits: no line claims that
// the execute flags were removed.
TEST_F(Replacements, ChmodThatChangesNothingIsNotLogged)
{
    ASSERT_TRUE(classic::build(
        root, {{"tool", "#!/bin/sh\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755}}));
    forks::filemodes::setVolumeForTesting(Volume::IgnoresModes);
    EXPECT_EQ(run(false, true), (std::map<std::string, std::string>{{"tool", "added ext"}}));
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Rename '" + at("tool") + "' by adding extension '.txt'"});
    EXPECT_EQ(testfiles::permissions(at("tool.txt")), 0755u);
}

const char *gStopAt = nullptr;

void stopAtNamedPoint(const char *point)
{
    if (gStopAt && std::strcmp(point, gStopAt) == 0)
        ::raise(SIGSTOP);
}

// A writer killed with its temporary written: a run with changes off
// (over its folder, or over the file queued on its own) removes and logs
// nothing; the next run that may change files removes the
// temporary at once (however fresh), logs it, and repairs the file.
TEST_F(Replacements, KilledWritersTemporaryGoesWithTheNextRunThatMayChangeFiles)
{
    struct Case {
        const char *point;
        classic::File file;
        QByteArray repairLine;
    };
    const Case cases[] = {
        {cfstream::kReplacementWritten,
         {"Note.textClipping", "", kClippingRsrc},
         "Add data fork to '"},
        {forks::kCompanionTemporaryWritten,
         {"Site.webloc", classic::webloc("http://example.com/")},
         "Add rsrc fork to '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        QTemporaryDir caseDir;
        root = QFile::encodeName(caseDir.path());
        ASSERT_TRUE(classic::build(root, {c.file}));
        const QByteArray path = at(c.file.name);
        gStopAt = c.point;
        ASSERT_TRUE(childprocess::killWhereItStops([&] {
            forks::setWritePointHook(stopAtNamedPoint);
            HeadlessWindow window;
            window.processFile(FolderItem::fromNativePath(path), true, false);
            return 0;
        }));
        const QList<QByteArray> left = temporaries();
        ASSERT_EQ(left.size(), 1);

        EXPECT_EQ(run(false).size(), 1u);
        EXPECT_EQ(run(false, false, path).size(), 1u);
        EXPECT_EQ(temporaries(), left);
        EXPECT_TRUE(log.lines().isEmpty());

        EXPECT_EQ(run(true),
                  (std::map<std::string, std::string>{{c.file.name.toStdString(), "√ (updated)"}}));
        EXPECT_TRUE(temporaries().isEmpty());
        EXPECT_EQ(log.lines(),
                  (QList<QByteArray>{"Remove leftover temporary file '" + left[0] + "'",
                                     c.repairLine + path + "'"}));
        AppLog::resetForTesting();
        QFile::remove(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) +
                      "/tarvelo/Classic file updates.log");
    }
}

// The temporary of a writer that lives (here stopped before its rename) is
// never removed, by a run with changes on or off.
TEST_F(Replacements, LiveWritersTemporaryIsKept)
{
    ASSERT_TRUE(classic::build(root, {{"Note.textClipping", "", kClippingRsrc}}));
    gStopAt = cfstream::kReplacementSynced;
    const pid_t writer = childprocess::startStopped([&] {
        forks::setWritePointHook(stopAtNamedPoint);
        HeadlessWindow window;
        window.processFile(FolderItem::fromNativePath(at("Note.textClipping")), true, false);
        return 0;
    });
    ASSERT_GT(writer, 0);
    const QList<QByteArray> left = temporaries();
    for (const bool update : {false, true}) {
        run(update);
        EXPECT_EQ(temporaries(), left);
    }
    for (const QByteArray &line : log.lines())
        EXPECT_FALSE(line.startsWith("Remove leftover temporary")) << line.constData();
    childprocess::signalChild(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(left.size(), 1);
}

} // namespace
