// Entry point of every benchmark program: like the tests, a benchmark never
// touches the user's data, preferences or resources folders.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

int benchMain(int argc, char **argv);

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    const QByteArray base = QFile::encodeName(root.path());
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    const QString resources = root.path() + "/Resources";
    setenv("TARVELO_RESOURCES_DIR", QFile::encodeName(resources).constData(), 1);
    QDir().mkpath(resources);
    const QDir source(QStringLiteral(TARVELO_SOURCE_RESOURCES));
    for (const QString &name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), resources + QLatin1Char('/') + name);

    QApplication app(argc, argv);
    return benchMain(argc, argv);
}
