#include "corefoundation/PreferencesStore.h"

#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

namespace prefs {

namespace {

void put(std::vector<plist::DictEntry> &entries, const QString &key, plist::NodePtr value)
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const plist::DictEntry &e) { return e.first == key; });
    if (!value) {
        if (it != entries.end())
            entries.erase(it);
    } else if (it != entries.end()) {
        it->second = std::move(value);
    } else {
        entries.emplace_back(key, std::move(value));
    }
}

// An exclusive lock on a file beside the preferences, held while it lives;
// it serialises the read-change-replace of every process that writes them.
class FileLock {
public:
    explicit FileLock(const QByteArray &path)
        : mFd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (mFd >= 0) {
            int rc;
            do
                rc = ::flock(mFd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                ::close(mFd);
                mFd = -1;
            }
        }
    }
    ~FileLock()
    {
        if (mFd >= 0)
            ::close(mFd); // releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool held() const { return mFd >= 0; }

private:
    int mFd;
};

} // namespace

DomainStore::DomainStore(QByteArray filePath) : mPath(std::move(filePath))
{
    read(&mEntries);
}

DomainStore::FileState DomainStore::read(std::vector<plist::DictEntry> *entries) const
{
    entries->clear();
    QFile file(QFile::decodeName(mPath));
    if (!file.exists())
        return FileState::Missing;
    if (!file.open(QIODevice::ReadOnly) || file.size() > plist::kMaxInputBytes)
        return FileState::Bad;
    const QByteArray bytes = file.readAll();
    QString error;
    const plist::NodePtr root = plist::looksBinary(bytes) ? plist::parseBinary(bytes, &error)
                                                          : plist::parseXml(bytes, &error);
    if (!root || root->kind != plist::Kind::Dictionary)
        return FileState::Bad;
    for (const auto &[key, value] : root->dictionary)
        put(*entries, key, value); // a later duplicate of a key wins
    return FileState::Read;
}

bool DomainStore::moveBadFileAside()
{
    const QString path = QFile::decodeName(mPath);
    QString aside = path + QStringLiteral(".bad");
    for (int n = 1; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".bad.%1").arg(n);
    return QFile::rename(path, aside);
}

bool DomainStore::save()
{
    const QString path = QFile::decodeName(mPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const FileLock lock(mPath + ".lock");
    if (!lock.held())
        return false;
    // What other processes wrote since this store last read the file stays.
    std::vector<plist::DictEntry> entries;
    if (read(&entries) == FileState::Bad && !moveBadFileAside())
        return false;
    for (const auto &[key, value] : mPending)
        put(entries, key, value);
    QString error;
    const QByteArray bytes = plist::writeBinary(plist::Node::makeDictionary(entries), &error);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    mEntries = std::move(entries);
    mPending.clear();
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
    const bool known = std::any_of(mEntries.cbegin(), mEntries.cend(),
                                   [&](const plist::DictEntry &e) { return e.first == key; });
    if (!value && !known) // nothing to remove
        return mPending.empty() || save();
    put(mEntries, key, value);
    put(mPending, key, nullptr); // the latest change of a key goes last
    mPending.emplace_back(key, std::move(value));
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
    return mPending.empty() || save();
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
