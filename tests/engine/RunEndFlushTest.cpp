// The change log's lines that a failed write kept are written at the end of
// the run, not left for the next run's first line.
#include "EngineHarness.h"
#include "corefoundation/StreamEngine.h"
#include "fixtures/ClassicFiles.h"
#include "forks/WritePoints.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

rlim_t gHardLimit = RLIM_INFINITY;

void setLimit(rlim_t bytes)
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Limits file sizes once the first file's data fork is written (before the
// log, which is new, gets its line), and lifts the limit when the run
// reaches the second file.
void limitAroundTheLine(const char *point)
{
    if (std::strcmp(point, cfstream::kReplacementChecked) == 0)
        setLimit(10);
    else if (std::strcmp(point, MainWinEngine::kForkSourceReadWritePoint) == 0)
        setLimit(gHardLimit);
}

} // namespace

// In a child whose file-size limit cuts the run's one log line: the limit
// is lifted while the run goes on (at a file that logs nothing), and the
// run's end writes the rest of the line.
TEST(RunEndFlush, ALineCutDuringTheRunIsWrittenWholeByItsEnd)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::vector<rsrcfixture::Type> clip = {{"TEXT", {{256, std::nullopt, "Clipped"}}}};
    ASSERT_TRUE(classic::build(
        root, {{"A.textClipping", "", clip}, {"B.textClipping", "no property list"}}));
    const ScopedLog log;
    int exit = -1;
    const QByteArray rows = textFromChild(
        [&](int fd) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            gHardLimit = limit.rlim_max;
            forks::setWritePointHook(limitAroundTheLine);
            HeadlessWindow window;
            window.updateChk = true;
            window.queue(root + "/A.textClipping");
            window.queue(root + "/B.textClipping");
            return window.runToEnd() && sendAll(fd, rowLines(window)) ? 0 : 1;
        },
        exit);
    ASSERT_EQ(exit, 0);
    // The cut line is told as it happened, once.
    EXPECT_EQ(rows.toStdString(), (root + "/A.textClipping|√ (updated)\n" + AppLog::logPath() +
                                   "|failed (change log not written: File too large)\n" + root +
                                   "/B.textClipping|failed\n")
                                      .toStdString());
    EXPECT_EQ(log.lines(), QList<QByteArray>{"Add data fork to '" + root + "/A.textClipping'"});
}
