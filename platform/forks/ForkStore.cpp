#include "forks/ForkStore.h"

#include "forks/FileBytes.h"

#include "forks/ExaminationCache.h"
#include "forks/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace forks {

using appledouble::Companion;

namespace {

// Serializes every read-modify-write of a companion in this process, so two
// threads updating different entries of one companion never lose a change.
std::mutex &writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString errnoText(const char *what, int err)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(err)));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Reads the companion's bytes without following a symlink and without
// blocking on a FIFO. Absent when there is no companion.
Status readBytes(const QByteArray &companion, QByteArray &bytes, QString *error)
{
    UniqueFd fd(::open(companion.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return Status::Absent;
        setError(error, err == ELOOP ? QStringLiteral("companion is a symbolic link")
                                     : errnoText("cannot open companion", err));
        return Status::IoError;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        setError(error, errnoText("cannot inspect companion", errno));
        return Status::IoError;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("companion is not a regular file"));
        return Status::Malformed;
    }
    if (st.st_size > appledouble::kMaxCompanionSize) {
        setError(
            error,
            QStringLiteral("companion larger than %1 bytes").arg(appledouble::kMaxCompanionSize));
        return Status::Malformed;
    }
    // Read one byte past the cap so a file that grows meanwhile is caught.
    bytes.resize(st.st_size + 1);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setError(error, errnoText("cannot read companion", errno));
            return Status::IoError;
        }
        if (n == 0)
            break;
        done += n;
        if (done > appledouble::kMaxCompanionSize) {
            setError(error, QStringLiteral("companion larger than %1 bytes")
                                .arg(appledouble::kMaxCompanionSize));
            return Status::Malformed;
        }
        if (done == bytes.size())
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, appledouble::kMaxCompanionSize + 1));
    }
    bytes.truncate(done);
    return Status::Ok;
}

// Replaces the companion of `path` with `bytes` atomically: a temporary file
// in the same folder, renamed over the companion. The companion takes the
// data file's permission bits.
Status replaceCompanion(const QByteArray &path, const QByteArray &bytes)
{
    const FileChangeNote changed;
    if (bytes.size() > appledouble::kMaxCompanionSize)
        return Status::IoError; // a companion nobody would read back
    struct stat st {};
    mode_t mode = 0644;
    if (::stat(path.constData(), &st) == 0)
        mode = st.st_mode & 0777;

    // A short fixed name: "._" + a long name may already be at the limit.
    QByteArray temp = directoryOf(path) + "/.tarvelo-fork-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return Status::IoError;
    const bool written = ::fchmod(fd.get(), mode) == 0 && filebytes::writeAll(fd.get(), bytes) &&
                         ::fsync(fd.get()) == 0 && fd.close();
    if (!written || ::rename(temp.constData(), companionPath(path).constData()) != 0) {
        ::unlink(temp.constData());
        return Status::IoError;
    }
    return Status::Ok;
}

bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Nothing worth keeping: no entries, or only an empty Finder-info entry.
bool carriesNothing(const Companion &companion)
{
    for (const appledouble::Entry &e : companion.entries()) {
        if (e.id != kEntryFinderInfo || e.data.size() != kFinderInfoSize || !allZero(e.data))
            return false;
    }
    return true;
}

Status readCompanionFromDisk(const QByteArray &path, Companion &companion, QString *error);

// Loads the companion for a rewrite, always from the disk (never from an
// examination's memory). A missing companion starts empty; a
// malformed one is never overwritten.
Status loadForUpdate(const QByteArray &path, Companion &companion)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return Status::IoError; // no data file to attach a companion to
    const Status status = readCompanionFromDisk(path, companion, nullptr);
    if (status == Status::Absent) {
        companion = Companion();
        return Status::Ok;
    }
    return status;
}

uint32_t bigEndian32(const QByteArray &bytes, int at)
{
    if (bytes.size() < at + 4)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

QByteArray companionPath(const QByteArray &path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    return trimmed.left(slash + 1) + "._" + trimmed.mid(slash + 1);
}

namespace {

Status readCompanionFromDisk(const QByteArray &path, Companion &companion, QString *error)
{
    QByteArray bytes;
    const Status status = readBytes(companionPath(path), bytes, error);
    if (status != Status::Ok)
        return status;
    std::optional<Companion> parsed = appledouble::parse(bytes, error);
    if (!parsed)
        return Status::Malformed;
    companion = std::move(*parsed);
    return Status::Ok;
}

} // namespace

Status readCompanion(const QByteArray &path, Companion &companion, QString *error)
{
    ExaminationScope *scope = ExaminationScope::about(path);
    if (!scope)
        return readCompanionFromDisk(path, companion, error);
    const uint64_t now = changeCount();
    if (scope->mCompanionAt != now) {
        scope->mCompanionError.clear();
        scope->mCompanion = Companion();
        scope->mCompanionStatus =
            readCompanionFromDisk(path, scope->mCompanion, &scope->mCompanionError);
        scope->mCompanionAt = now;
    }
    switch (scope->mCompanionStatus) {
    case Status::Ok:
        companion = scope->mCompanion;
        break;
    case Status::Malformed:
    case Status::IoError:
        if (error)
            *error = scope->mCompanionError;
        break;
    case Status::Absent:
        break;
    }
    return scope->mCompanionStatus;
}

bool isCompanionFile(const QByteArray &companion)
{
    UniqueFd fd(::open(companion.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char magic[4];
    ssize_t n;
    do {
        n = ::read(fd.get(), magic, sizeof magic);
    } while (n < 0 && errno == EINTR);
    return n == sizeof magic && appledouble::hasMagic(QByteArray(magic, sizeof magic));
}

Status readFinderInfo(const QByteArray &path, QByteArray &info)
{
    Companion companion;
    const Status status = readCompanion(path, companion);
    if (status != Status::Ok)
        return status;
    const appledouble::Entry *entry = companion.find(kEntryFinderInfo);
    if (!entry)
        return Status::Absent;
    // Some writers kept only the 16 classic bytes: the rest reads as zero.
    info = entry->data.left(kFinderInfoSize);
    info.append(QByteArray(kFinderInfoSize - info.size(), '\0'));
    return Status::Ok;
}

Status writeFinderInfo(const QByteArray &path, const QByteArray &info)
{
    if (info.size() != kFinderInfoSize)
        return Status::IoError;
    std::lock_guard lock(writeMutex());
    Companion companion;
    const Status status = loadForUpdate(path, companion);
    if (status != Status::Ok)
        return status;
    QByteArray entry = info;
    if (const appledouble::Entry *old = companion.find(kEntryFinderInfo))
        entry += old->data.mid(kFinderInfoSize);
    companion.set(kEntryFinderInfo, entry);
    return replaceCompanion(path, appledouble::serialize(companion));
}

bool hasFinderInfo(const QByteArray &path)
{
    QByteArray info;
    return readFinderInfo(path, info) == Status::Ok && !allZero(info);
}

Status readResourceFork(const QByteArray &path, QByteArray &fork)
{
    Companion companion;
    const Status status = readCompanion(path, companion);
    if (status != Status::Ok)
        return status;
    const appledouble::Entry *entry = companion.find(kEntryResourceFork);
    if (!entry || isBlankFork(entry->data))
        return Status::Absent;
    fork = entry->data;
    return Status::Ok;
}

Status writeResourceFork(const QByteArray &path, const QByteArray &fork)
{
    std::lock_guard lock(writeMutex());
    Companion companion;
    const Status status = loadForUpdate(path, companion);
    if (status != Status::Ok)
        return status;
    companion.set(kEntryResourceFork, fork);
    return replaceCompanion(path, appledouble::serialize(companion));
}

Status removeResourceFork(const QByteArray &path)
{
    std::lock_guard lock(writeMutex());
    Companion companion;
    const Status status = readCompanionFromDisk(path, companion, nullptr);
    if (status != Status::Ok)
        return status;
    if (!companion.find(kEntryResourceFork))
        return Status::Absent;
    companion.remove(kEntryResourceFork);
    if (carriesNothing(companion)) {
        const FileChangeNote changed;
        return ::unlink(companionPath(path).constData()) == 0 ? Status::Ok : Status::IoError;
    }
    return replaceCompanion(path, appledouble::serialize(companion));
}

int64_t resourceForkLength(const QByteArray &path)
{
    QByteArray fork;
    switch (readResourceFork(path, fork)) {
    case Status::Ok:
        return fork.size();
    case Status::Absent:
        return 0;
    case Status::Malformed:
    case Status::IoError:
        break;
    }
    return -1;
}

bool isBlankFork(const QByteArray &fork)
{
    static const QByteArray text = QByteArrayLiteral("This resource fork intentionally left blank");
    return fork.size() == 286 && fork.mid(16, text.size()) == text;
}

uint32_t finderInfoType(const QByteArray &info)
{
    return bigEndian32(info, 0);
}

uint32_t finderInfoCreator(const QByteArray &info)
{
    return bigEndian32(info, 4);
}

uint16_t finderInfoFlags(const QByteArray &info)
{
    if (info.size() < 10)
        return 0;
    return uint16_t(static_cast<unsigned char>(info[8]) << 8 | static_cast<unsigned char>(info[9]));
}

} // namespace forks
