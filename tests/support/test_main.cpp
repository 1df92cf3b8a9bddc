// Entry point of every test executable. Before anything runs, the
// application data, preferences and resources folders are pointed at a
// temporary folder, so no test touches the user's real files.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void copyResources(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), to + QLatin1Char('/') + name);
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    const QByteArray base = QFile::encodeName(root.path());
    setenv("HOME", (base + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    setenv("TARVELO_RESOURCES_DIR", (base + "/Resources").constData(), 1);
    QDir().mkpath(root.path() + "/home");

    if (const char *src = std::getenv("TARVELO_SOURCE_DIR"))
        copyResources(QFile::decodeName(src) + "/resources", root.path() + "/Resources");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
