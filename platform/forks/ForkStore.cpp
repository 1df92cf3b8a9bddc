#include "forks/ForkStore.h"

#include "forks/ByteOrder.h"
#include "forks/CarriedBytes.h"
#include "forks/CompanionFile.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FolderLock.h"
#include "forks/Lookup.h"
#include "forks/PathNames.h"
#include "forks/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace forks {

using appledouble::Companion;

namespace {

// `fd`, when given, keeps the companion read open.
Status readCompanionFromDisk(const QByteArray &path, Companion &companion, QString *error,
                             UniqueFd *fd = nullptr)
{
    UniqueFd own;
    UniqueFd &file = fd ? *fd : own;
    const Status status = companionfile::open(companionPath(path), file, error);
    if (status != Status::Ok)
        return status;
    return companionfile::read(file.get(), companion, error);
}

// A fork read from the open companion `fd`: a source of bytes carried.
Status forkRead(Status status, const QByteArray &fork, int fd)
{
    if (status == Status::Ok && !fork.isEmpty())
        noteCarriedFrom(fd);
    return status;
}

// A companion opened for a rewrite, under the folder lock, always from the
// disk (never from an examination's memory). The descriptor stays open so
// the entries left in the file are copied from the very file whose layout
// was read.
struct CompanionRewrite {
    explicit CompanionRewrite(const QByteArray &path)
        : path(path), companion(companionPath(path)), folder(folderOf(companion)), lock(folder)
    {
    }

    // Reads the current companion. A missing one starts empty; a malformed
    // one is never overwritten, nor one this process may not write. A
    // companion is only made for a data file that exists, and nothing is
    // done without the folder's lock.
    Status load(bool needsDataFile = true)
    {
        old.reset();
        entries = Companion();
        seen = companionfile::Seen();
        changedMeanwhile = false;
        if (lock.state() == FolderLock::State::Failed) {
            errno = lock.error();
            return Status::IoError;
        }
        if (!lock.mayWrite()) {
            errno = EWOULDBLOCK;
            return Status::Busy;
        }
        struct stat st {};
        if (needsDataFile && ::lstat(path.constData(), &st) != 0)
            return Status::IoError;
        Status status = companionfile::open(companion, old, nullptr);
        if (status == Status::Absent)
            return Status::Ok;
        // Taken before the read: a change made while reading is seen.
        if (status == Status::Ok && ::fstat(old.get(), &seen.st) != 0)
            status = Status::IoError;
        seen.present = true;
        if (status == Status::Ok)
            status = companionfile::read(old.get(), entries, nullptr);
        if (status != Status::Ok)
            return status;
        if (const int err = companionfile::writableByThisProcess(old.get(), companion)) {
            errno = err;
            return Status::IoError;
        }
        return Status::Ok;
    }

    // Replaces the companion with `entries`. A companion keeps its own
    // mode, owner, group, attributes and ACL; a new one takes its data
    // file's mode, owner, group and ACL.
    Status save()
    {
        const FileChangeNote changed;
        const std::optional<appledouble::Layout> layout = appledouble::layout(entries);
        if (!layout) {
            errno = kCompanionFull;
            return Status::IoError;
        }
        writetemp::Likeness like;
        UniqueFd dataFile;
        if (old.valid()) {
            // Bytes carried from another file go only where nobody may
            // read them who may not read that file (CarriedBytes.h).
            if (const int refused = mayCarryInto(old.get(), seen.st)) {
                errno = refused;
                return Status::IoError;
            }
            like.replaced = old.get();
            like.mode = seen.st.st_mode & 0777;
        } else {
            // Only from the entry itself: a symlink put at its name (to
            // someone else's file) lends nothing of its target, nor another
            // entry than the one examined. Set-id bits never go to new
            // content, nor a link's or a device's wide bits.
            dataFile.reset(filebytes::openFile(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {
            }, examined{};
            if (!dataFile.valid() || ::fstat(dataFile.get(), &st) != 0)
                return Status::IoError;
            if (examinedLstat(path, examined) && !sameFile(st, examined)) {
                errno = EBUSY;
                return Status::IoError;
            }
            // The new companion is made like its data file.
            if (const int refused = mayCarryInto(dataFile.get(), st)) {
                errno = refused;
                return Status::IoError;
            }
            like.mode = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? st.st_mode & 0777 : 0600;
            like.ownerFrom = dataFile.get();
        }
        return companionfile::replace(folder, companion, *layout, old.get(), like, seen,
                                      changedMeanwhile);
    }

    // The first `length` bytes of the old resource fork, in `start`; empty
    // when there is none (the blank fork counts as none). False, with
    // errno, when the part of the fork left in the file could not be read:
    // what it holds is unknown, and nothing is written on a guess.
    bool oldForkStart(int64_t length, QByteArray &start) const
    {
        start.clear();
        const appledouble::Entry *entry = entries.find(kEntryResourceFork);
        if (!entry || (entry->isLoaded() && isBlankFork(entry->data)))
            return true;
        if (entry->isLoaded()) {
            start = entry->data.left(length);
            return true;
        }
        return companionfile::readRange(old.get(), entry->originalOffset,
                                        std::min(length, entry->lengthInFile), start,
                                        nullptr) == Status::Ok;
    }

    const QByteArray &path;
    const QByteArray companion; // "dir/._name"
    const QByteArray folder;    // where the companion and its temporary live
    const FolderLock lock;
    UniqueFd old;
    companionfile::Seen seen; // the companion as it was read
    Companion entries;
    bool changedMeanwhile = false; // by a writer that takes no lock
};

// How often a change is made anew on a companion that another program
// keeps changing under it before it is left as that program made it.
constexpr int kRewriteRounds = 3;

// Makes `change` (which ends with save(), or finds nothing to
// do) on the companion of `path` as it is on the disk, under the folder's
// lock. A companion changed between the read and the rename by a program
// that takes no lock is read again and the change made anew on it.
template <class Change>
Status rewrite(const QByteArray &path, Change change, bool needsDataFile = true)
{
    CompanionRewrite update(path);
    for (int round = 1;; ++round) {
        Status status = update.load(needsDataFile);
        if (status == Status::Ok)
            status = change(update);
        if (!update.changedMeanwhile || round == kRewriteRounds)
            return status;
    }
}

bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

uint32_t bigEndian32(const QByteArray &bytes, int at)
{
    if (bytes.size() < at + 4)
        return 0;
    return byteorder::readU32(bytes, at);
}

// A resource fork begins with a 16-byte header (data and map offsets and
// lengths) and 240 bytes reserved for the system and applications; data
// and map normally start after them, at 256.
constexpr int kForkHeaderSize = 16;
constexpr int kForkHeaderAreaSize = 256;

bool hasReservedArea(const QByteArray &forkStart)
{
    return forkStart.size() >= kForkHeaderAreaSize &&
           bigEndian32(forkStart, 0) >= kForkHeaderAreaSize &&
           bigEndian32(forkStart, 4) >= kForkHeaderAreaSize;
}

// A fork written with a blank reserved area (the Resource Manager writes
// zeros there) takes the reserved bytes of the fork it replaces.
QByteArray keepReservedArea(QByteArray fork, const QByteArray &oldStart)
{
    if (!hasReservedArea(fork) || !hasReservedArea(oldStart))
        return fork;
    constexpr int kReserved = kForkHeaderAreaSize - kForkHeaderSize;
    if (allZero(fork.mid(kForkHeaderSize, kReserved)))
        fork.replace(kForkHeaderSize, kReserved, oldStart.mid(kForkHeaderSize, kReserved));
    return fork;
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
        scope->mCompanionErrno = scope->mCompanionStatus == Status::Ok ? 0 : errno;
        scope->mCompanionAt = now;
    }
    switch (scope->mCompanionStatus) {
    case Status::Ok:
        companion = scope->mCompanion;
        break;
    case Status::Malformed:
    case Status::IoError:
    case Status::Busy:
        if (error)
            *error = scope->mCompanionError;
        // As the read that failed left it, however often it is asked.
        errno = scope->mCompanionErrno;
        break;
    case Status::Absent:
        break;
    }
    return scope->mCompanionStatus;
}

int isCompanionFile(const QByteArray &companion, bool &is)
{
    is = false;
    struct stat seen {};
    // A name too long to exist holds nothing.
    if (::lstat(companion.constData(), &seen) != 0)
        return companionLookupOf(errno, companion) == Lookup::Absent ? 0 : errno;
    if (!S_ISREG(seen.st_mode))
        return 0;
    UniqueFd fd(
        filebytes::openFile(companion.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        // Gone, or a link, since the lstat.
        return isAbsence(errno) || errno == ELOOP ? 0 : filebytes::openFailure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return 0;
    // A companion being written (truncated, then filled) reads shorter than
    // it was a moment ago: it is changing, and cannot be told yet.
    char magic[4];
    const qsizetype n = filebytes::readFull(fd.get(), magic, sizeof magic);
    if (n < 0)
        return errno;
    if (n < qsizetype(sizeof magic) && st.st_size > n)
        return EWOULDBLOCK;
    is = n == sizeof magic && appledouble::hasMagic(QByteArray(magic, sizeof magic));
    return 0;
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

namespace {

Status putFinderInfo(CompanionRewrite &update, const QByteArray &info)
{
    // The bytes after the first 32 are kept, those left in the file too.
    update.entries.setStart(kEntryFinderInfo, info);
    return update.save();
}

} // namespace

Status writeFinderInfo(const QByteArray &path, const QByteArray &info)
{
    if (info.size() != kFinderInfoSize)
        return Status::IoError;
    return rewrite(path, [&](CompanionRewrite &update) { return putFinderInfo(update, info); });
}

Status writeFinderInfoIfAbsent(const QByteArray &path, const QByteArray &info, bool &present)
{
    if (info.size() != kFinderInfoSize)
        return Status::IoError;
    return rewrite(path, [&](CompanionRewrite &update) {
        const appledouble::Entry *entry = update.entries.find(kEntryFinderInfo);
        present = entry && !allZero(entry->data.left(kFinderInfoSize));
        return present ? Status::Ok : putFinderInfo(update, info);
    });
}

bool hasFinderInfo(const QByteArray &path)
{
    QByteArray info;
    return readFinderInfo(path, info) == Status::Ok && !allZero(info);
}

Status readResourceFork(const QByteArray &path, QByteArray &fork, QString *error)
{
    // A fork carried into another file is read from the disk, so that the
    // file it comes from is the one noted (CarriedBytes.h).
    const bool carried = carryingBytes();
    Companion companion;
    UniqueFd fd;
    Status status = carried ? readCompanionFromDisk(path, companion, error, &fd)
                            : readCompanion(path, companion, error);
    if (status != Status::Ok)
        return status;
    const appledouble::Entry *entry = companion.find(kEntryResourceFork);
    if (!entry)
        return Status::Absent;
    if (entry->isLoaded()) {
        if (isBlankFork(entry->data))
            return Status::Absent;
        fork = entry->data;
        return carried ? forkRead(Status::Ok, fork, fd.get()) : Status::Ok;
    }
    if (entry->lengthInFile > kMaxLoadedForkSize) {
        if (error)
            *error = QStringLiteral("resource fork of %1 bytes is too large to load")
                         .arg(entry->lengthInFile);
        return Status::IoError;
    }
    // Read afresh: the fork's place is only valid in the file it came from.
    status = companionfile::open(companionPath(path), fd, error);
    if (status == Status::Ok)
        status = companionfile::read(fd.get(), companion, error);
    if (status != Status::Ok)
        return status;
    entry = companion.find(kEntryResourceFork);
    if (!entry)
        return Status::Absent;
    if (entry->isLoaded()) { // replaced meanwhile by a small one
        fork = entry->data;
        return isBlankFork(fork) ? Status::Absent : forkRead(Status::Ok, fork, fd.get());
    }
    if (entry->lengthInFile > kMaxLoadedForkSize)
        return Status::IoError;
    return forkRead(
        companionfile::readRange(fd.get(), entry->originalOffset, entry->lengthInFile, fork, error),
        fork, fd.get());
}

Status readResourceFork(const QByteArray &path, QByteArray &fork)
{
    return readResourceFork(path, fork, nullptr);
}

namespace {

// Never more than the reader loads: a fork written is one read back.
bool forkTooLarge(const QByteArray &fork)
{
    if (fork.size() <= kMaxLoadedForkSize)
        return false;
    errno = EFBIG;
    return true;
}

} // namespace

Status writeResourceFork(const QByteArray &path, const QByteArray &fork, ReservedArea reserved)
{
    if (forkTooLarge(fork))
        return Status::IoError;
    return rewrite(path, [&](CompanionRewrite &update) {
        QByteArray oldStart;
        if (reserved == ReservedArea::KeepOld &&
            !update.oldForkStart(kForkHeaderAreaSize, oldStart))
            return Status::IoError;
        update.entries.set(kEntryResourceFork, reserved == ReservedArea::KeepOld
                                                   ? keepReservedArea(fork, oldStart)
                                                   : fork);
        return update.save();
    });
}

Status createResourceFork(const QByteArray &path, const QByteArray &fork, bool &existed)
{
    existed = false;
    if (forkTooLarge(fork))
        return Status::IoError;
    return rewrite(path, [&](CompanionRewrite &update) {
        const appledouble::Entry *entry = update.entries.find(kEntryResourceFork);
        existed = entry && entry->length() > 0 && !(entry->isLoaded() && isBlankFork(entry->data));
        if (existed)
            return Status::Ok;
        update.entries.set(kEntryResourceFork, fork);
        return update.save();
    });
}

int copyCompanionFile(const QByteArray &from, const QByteArray &to)
{
    const FileChangeNote changed;
    UniqueFd source;
    const Status status = companionfile::open(from, source, nullptr);
    if (status != Status::Ok)
        return status == Status::Absent ? ENOENT : errno;
    return companionfile::copyAsNew(folderOf(to), to, source.get());
}

int64_t resourceForkLength(const QByteArray &path)
{
    Companion companion;
    switch (readCompanion(path, companion)) {
    case Status::Ok:
        break;
    case Status::Absent:
        return 0;
    case Status::Malformed:
    case Status::IoError:
    case Status::Busy:
        return -1;
    }
    const appledouble::Entry *entry = companion.find(kEntryResourceFork);
    if (!entry || (entry->isLoaded() && isBlankFork(entry->data)))
        return 0;
    return entry->length();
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
    return byteorder::readU16(info, 8);
}

} // namespace forks
