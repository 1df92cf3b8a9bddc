#include "corefoundation/PreferencesStore.h"

#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <cstdlib>
#include <map>
#include <memory>

namespace prefs {

DomainStore::DomainStore(QByteArray filePath) : mPath(std::move(filePath))
{
    load();
}

void DomainStore::load()
{
    QFile file(QFile::decodeName(mPath));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > plist::kMaxInputBytes) {
        mBadFile = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    QString error;
    const plist::NodePtr root = plist::looksBinary(bytes) ? plist::parseBinary(bytes, &error)
                                                          : plist::parseXml(bytes, &error);
    if (!root || root->kind != plist::Kind::Dictionary) {
        mBadFile = true;
        return;
    }
    for (const auto &entry : root->dictionary) {
        const auto same = [&](const plist::DictEntry &e) { return e.first == entry.first; };
        std::erase_if(mEntries, same);
        mEntries.push_back(entry);
    }
}

bool DomainStore::moveBadFileAside()
{
    const QString path = QFile::decodeName(mPath);
    QString aside = path + QStringLiteral(".bad");
    for (int n = 1; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".bad.%1").arg(n);
    if (!QFile::rename(path, aside))
        return false;
    mBadFile = false;
    return true;
}

bool DomainStore::save()
{
    if (mBadFile && !moveBadFileAside())
        return false;
    const QString path = QFile::decodeName(mPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    const QByteArray bytes = plist::writeBinary(plist::Node::makeDictionary(mEntries), &error);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    mDirty = false;
    return true;
}

plist::NodePtr DomainStore::value(const QString &key) const
{
    QMutexLocker lock(&mMutex);
    for (const auto &[name, value] : mEntries)
        if (name == key)
            return value;
    return nullptr;
}

bool DomainStore::setValue(const QString &key, plist::NodePtr value)
{
    QMutexLocker lock(&mMutex);
    const auto it = std::find_if(mEntries.begin(), mEntries.end(),
                                 [&](const plist::DictEntry &e) { return e.first == key; });
    if (!value) {
        if (it == mEntries.end())
            return !mDirty || save();
        mEntries.erase(it);
    } else if (it != mEntries.end()) {
        it->second = std::move(value);
    } else {
        mEntries.emplace_back(key, std::move(value));
    }
    mDirty = true;
    return save();
}

QStringList DomainStore::keys() const
{
    QMutexLocker lock(&mMutex);
    QStringList names;
    for (const auto &entry : mEntries)
        names.append(entry.first);
    return names;
}

bool DomainStore::synchronize()
{
    QMutexLocker lock(&mMutex);
    return !mDirty || save();
}

QByteArray configFolder()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return QByteArray(xdg);
    const char *home = std::getenv("HOME");
    return QByteArray(home ? home : "") + "/.config";
}

DomainStore *domain(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(QChar(0)))
        return nullptr;
    static QMutex mutex;
    static std::map<QByteArray, std::unique_ptr<DomainStore>> stores;
    const QByteArray path = configFolder() + '/' + QFile::encodeName(name) + ".plist";
    QMutexLocker lock(&mutex);
    auto &store = stores[path];
    if (!store)
        store = std::make_unique<DomainStore>(path);
    return store.get();
}

} // namespace prefs
