// A text clipping whose property list names one large data value under
// thousands of type codes: the run lists it "failed", in bounded memory,
// and goes on to repair the next file.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/BplistBuilder.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

TEST(AmplifiedClipping, FailsAndTheRunRepairsTheNextFile)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/drop";
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    // One MiB under 4096 codes: 4 GiB if it were copied for every code, a
    // resource fork far beyond what the format holds.
    const QByteArray amplified =
        sharedObjectList(SharedShape::Dictionary, 1 << 20, 4096, "OSType-Data");
    const QByteArray clipPlist =
        classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                          "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    ASSERT_TRUE(classic::build(
        root, {{"Amplified.textClipping", amplified}, {"Clip data.textClipping", clipPlist}}));
    const QByteArray big = root + "/Amplified.textClipping";
    const QByteArray next = root + "/Clip data.textClipping";

    const ScopedLog log;
    // In a child whose memory and CPU time are capped, so a copy per code
    // fails the test instead of exhausting the machine or passing slowly.
    const int status = childprocess::runCapped(rlim_t(3) << 30, 60, [&] {
        HeadlessWindow window;
        window.updateChk = true;
        window.queue(big);
        window.queue(next);
        if (!window.runToEnd())
            return 1;
        const ProcessingResult *first = window.resultFor(big);
        const ProcessingResult *second = window.resultFor(next);
        if (!first || first->status != QStringLiteral("failed"))
            return 2;
        if (!second || second->status != QStringLiteral("√ (updated)"))
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(root + "/._Amplified.textClipping"));
    EXPECT_TRUE(exists(root + "/._Clip data.textClipping"));
    EXPECT_EQ(log.lines(), QList<QByteArray>{"Add rsrc fork to '" + next + "'"});
    EXPECT_EQ(testfiles::readFile(big), amplified);
}

} // namespace
