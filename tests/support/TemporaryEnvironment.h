#pragma once
// Points the application data, preferences and resources folders at a
// temporary folder, so tests and benchmarks never touch the user's files.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

namespace testenv {

inline void copyFiles(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), to + QLatin1Char('/') + name);
}

// root: an existing temporary folder; sourceResources: the repository's
// resources folder, copied so that nothing writes into the checkout.
inline void pointFoldersAt(const QString &root, const QString &sourceResources)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QByteArray base = QFile::encodeName(root);
    setenv("HOME", (base + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    setenv("TARVELO_RESOURCES_DIR", (base + "/Resources").constData(), 1);
    QDir().mkpath(root + "/home");
    // Qt wants a private runtime folder and warns about any other.
    const QString runtime = root + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    if (!sourceResources.isEmpty())
        copyFiles(sourceResources, root + "/Resources");
}

} // namespace testenv
