// A run where no /proc is mounted (so no change can go through a folder's
// descriptor): the files are examined by their paths with the changes asked
// for, nothing is changed, and each change the run was asked for is listed
// with why it was not made.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int kNoNamespace = 90;

using classic::FinderInfo;

TEST(NoProc, EveryChangeAskedForSaysWhyItWasNotMade)
{
    TARVELO_SKIP_UNLESS(::geteuid() == 0 ? "" : "needs root to hide /proc in a mount namespace");
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(
        classic::build(root, {{"Note.textClipping", "", {{"TEXT", {{256, std::nullopt, "Hi"}}}}},
                              {"report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},
                              {"Site.webloc",
                               classic::webloc("http://example.com/"),
                               {{"url ", {{256, std::nullopt, "http://example.com/"}}}}},
                              {"Bare.webloc", classic::webloc("http://example.org/")}}));
    const QList<QByteArray> before = testfiles::namesIn(root);
    HeadlessWindow loadsTheTables;

    int exit = -1;
    const QByteArray rows = textFromChild(
        [&](int rowsFd) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                return kNoNamespace;
            return sendRowsOfFullRun(root, rowsFd);
        },
        exit);
    if (exit == kNoNamespace)
        TARVELO_SKIP_UNLESS("the system refuses a mount namespace");
    ASSERT_EQ(exit, 0);
    const QByteArray why = "not changed (/proc is not mounted)";
    // A location that lacks only its resource fork is examined as queued,
    // for an update: it needs a change, which is not made.
    EXPECT_EQ(rows, root + "/Bare.webloc|" + why + '\n' + root + "/Note.textClipping|" + why +
                        '\n' + root + "/Site.webloc|√\n" + root + "/report|" + why + '\n')
        << rows.constData();
    EXPECT_EQ(testfiles::namesIn(root), before);
}

} // namespace
