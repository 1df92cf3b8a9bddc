#include "corefoundation/PreferencesStore.h"

#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistParse.h"
#include "forks/FileBytes.h"
#include "forks/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

namespace prefs {

namespace {

std::atomic<ProblemReporter> gReporter{nullptr};

void report(const char *message, const QByteArray &path)
{
    if (const ProblemReporter reporter = gReporter.load())
        reporter(message, path);
}

// An exclusive lock on a file beside the preferences, held while it lives;
// it serialises the read-change-replace of every process that writes them.
// Only a regular file is ever opened as the lock: whatever else holds its
// name (a FIFO, a device, a symlink) leaves the lock untaken.
class FileLock {
public:
    explicit FileLock(const QByteArray &path)
    {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return;
        UniqueFd fd(filebytes::openFile(
            path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
            0600));
        // Checked again on the descriptor: the name may have changed since.
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        int rc;
        do
            rc = ::flock(fd.get(), LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            mFd = std::move(fd);
    }
    // Closing the descriptor releases the lock.

    bool held() const { return mFd.valid(); }

private:
    UniqueFd mFd;
};

// The bytes of the regular file at path (a symlink to one is followed),
// opened without blocking. 0; -1 for anything else (a symlink that leads
// nowhere included) or for more than plist::kMaxInputBytes; or the errno
// value of a call that failed (filebytes::kChangedWhileRead for reads that
// ended before the file's size).
int readPreferencesFile(const QByteArray &path, QByteArray *bytes)
{
    // A FIFO or a device is never opened: opening either may block or act.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? -1 : errno;
    if (!S_ISREG(st.st_mode) || st.st_size > plist::kMaxInputBytes)
        return -1;
    const UniqueFd fd(
        filebytes::openFile(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return -1;
    // Read until the end, which a file that grew since (or one that tells
    // no size) may put past its size, and never past the limit.
    qsizetype done = 0;
    qsizetype want = qsizetype(st.st_size) + 1;
    for (;;) {
        bytes->resize(want);
        const qsizetype n = filebytes::readFull(fd.get(), bytes->data() + done, want - done);
        if (n < 0)
            return errno;
        done += n;
        // Ended before the size it had: shorter than it was a moment ago
        // (being rewritten in place), or a read that came back empty. It
        // is not what the file holds, and is no damaged file.
        if (done < qsizetype(st.st_size))
            return filebytes::kChangedWhileRead;
        if (done < want)
            break;
        if (done > plist::kMaxInputBytes)
            return -1;
        want = std::min(want * 2, plist::kMaxInputBytes + 1);
    }
    bytes->truncate(done);
    return 0;
}

} // namespace

void setProblemReporter(ProblemReporter reporter)
{
    gReporter = reporter;
}

DomainStore::DomainStore(QByteArray filePath) : mPath(std::move(filePath))
{
    const FileState state = read(&mEntries);
    if (state == FileState::Bad || state == FileState::Unreadable)
        report("App's prefs unreadable, defaults used: ", mPath);
}

DomainStore::FileState DomainStore::read(Entries *entries) const
{
    entries->clear();
    // Only a name that is not there at all is missing; a symlink that leads
    // nowhere is bad, so that no write goes through it.
    struct stat st {};
    if (::lstat(mPath.constData(), &st) != 0)
        return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    QByteArray bytes;
    if (const int err = readPreferencesFile(mPath, &bytes))
        return err < 0 ? FileState::Bad : FileState::Unreadable;
    QString error;
    const plist::NodePtr root = plist::parse(bytes, &error);
    if (!root || root->kind != plist::Kind::Dictionary)
        return FileState::Bad;
    for (const auto &[key, value] : root->dictionary)
        entries->put(key, value); // a later duplicate of a key wins
    return FileState::Read;
}

bool DomainStore::moveBadFileAside()
{
    // A plain rename: whatever the name holds (a FIFO or a symlink to a
    // device, say) is moved, never opened or copied.
    QByteArray aside = mPath + ".bad";
    for (int n = 1; !filebytes::renameNoReplace(mPath, aside); ++n) {
        if (errno != EEXIST)
            return false;
        aside = mPath + ".bad." + QByteArray::number(n);
    }
    return true;
}

bool DomainStore::save()
{
    mListRefused = false;
    const QString path = QFile::decodeName(mPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray lockPath = mPath + ".lock";
    const FileLock lock(lockPath);
    if (!lock.held()) {
        if (!std::exchange(mLockReported, true))
            report("App's prefs lock file unusable at: ", lockPath);
        return false;
    }
    // What other processes wrote since this store last read the file stays.
    // One that could not be read (no descriptor left, an I/O error) is not
    // moved aside for a damaged one: what it holds is unknown.
    Entries entries;
    const FileState state = read(&entries);
    if (state == FileState::Unreadable || (state == FileState::Bad && !moveBadFileAside()))
        return false;
    for (const auto &[key, value] : mPending)
        entries.put(key, value);
    QString error;
    const QByteArray bytes =
        plist::writeBinary(plist::Node::makeDictionary(entries.list()), &error);
    if (bytes.isEmpty()) {
        mListRefused = true;
        return false;
    }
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
    return mEntries.value(key);
}

bool DomainStore::setValue(const QString &key, plist::NodePtr value)
{
    QMutexLocker lock(&mMutex);
    if (!value && !mEntries.contains(key)) // nothing to remove
        return mPending.empty() || save();
    const plist::NodePtr before = mEntries.value(key);
    const std::vector<plist::DictEntry> pendingBefore = mPending;
    mEntries.put(key, value);
    // The latest change of a key goes last. Only this process's own changes
    // since its last write are pending: a short list.
    std::erase_if(mPending, [&](const plist::DictEntry &e) { return e.first == key; });
    mPending.emplace_back(key, std::move(value));
    if (save())
        return true;
    // A list the writer refuses would be refused by every later write too:
    // the value goes, so the other changes are still written.
    if (mListRefused) {
        mEntries.put(key, before);
        mPending = pendingBefore;
    }
    return false;
}

QStringList DomainStore::keys() const
{
    QMutexLocker lock(&mMutex);
    QStringList names;
    names.reserve(qsizetype(mEntries.list().size()));
    for (const auto &entry : mEntries.list())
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
