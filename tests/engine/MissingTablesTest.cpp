// Without mapping files the tables are empty, the failure is reported once,
// and runs still work. A process of its own: the tables load once.
#include "EngineHarness.h"
#include "app/SystemLog.h"
#include "fixtures/ClassicFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(MissingTables, GiveEmptyTablesReportedOnce)
{
    QTemporaryDir emptyResources;
    qputenv("TARVELO_RESOURCES_DIR", QFile::encodeName(emptyResources.path()));
    std::vector<QByteArray> reported;
    systemlog::setSinkForTesting([&reported](const QByteArray &line) { reported.push_back(line); });

    HeadlessWindow window; // loads the tables
    HeadlessWindow second;
    ASSERT_TRUE(MainWinEngine::legacyOSTypesLoaded());
    EXPECT_TRUE(gLegacyOSTypes()->isEmpty());
    EXPECT_TRUE(gFileCmdTypes()->isEmpty());
    EXPECT_EQ(reported, (std::vector<QByteArray>{"can't read mapping file ostype-mappings.txt",
                                                 "can't read mapping file file_cmd-mappings.txt"}));

    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(
        classic::build(root, {{"report", "%PDF-1.4\n", {}, classic::FinderInfo{"PDF ", "CARO"}},
                              {"readme", "hello\n"}}));
    const ScopedLog log;
    window.queue(root, 3);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 2u);
    EXPECT_EQ(window.resultFor(root + "/readme")->status, "missing extension");
    EXPECT_EQ(window.resultFor(root + "/report")->status, "unknown type 'PDF '");
    systemlog::setSinkForTesting({});
}

} // namespace
