/*
 * Checks that the data, preferences and resources folders, read from environment variables and
 * from Qt's own lookup, all lie under Qt's temporary path, and that the resources folder holds the
 * read-me page.
 */
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>

// Every test runs with its own data, preferences and resources folders.
TEST(TestEnvironment, FoldersPointAtATemporaryFolder)
{
    const QString data = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME"));
    const QString config = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME"));
    const QString resources = QString::fromLocal8Bit(std::getenv("TARVELO_RESOURCES_DIR"));
    const QString tmp = QDir::tempPath();
    EXPECT_TRUE(data.startsWith(tmp)) << data.toStdString();
    EXPECT_TRUE(config.startsWith(tmp)) << config.toStdString();
    EXPECT_TRUE(resources.startsWith(tmp)) << resources.toStdString();
    // Qt must resolve its data location inside the temporary folder too, not just the variable.
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(tmp));
    EXPECT_TRUE(QDir(resources).exists("Read Me.html"));
}
