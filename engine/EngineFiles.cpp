/*
 * Implements the engine's small file helpers: symlink checks, size-capped data fork reads, reasons
 * an open failed, prefix checks, spotting unreadable "._" companions, row reason text and change
 * log lines. Opens pass O_NOFOLLOW and O_NONBLOCK, so a symlink is never followed and a FIFO never
 * waits for a writer. Failures come back as errno values mapped through filebytes::openFailure,
 * either returned or left in errno. A ChangeLine is built before a change so that its add, called
 * once the change is on disk, needs only to log.
 */
#include "engine/EngineFiles.h"

#include "engine/RowStatus.h"

#include "forks/FileBytes.h"
#include "forks/ForkStore.h"
#include "forks/Lookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace enginefiles {

bool isSymlink(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool readDataFork(const QByteArray &path, QByteArray &data, struct stat *read)
{
    return filebytes::readRegularFile(path, kMaxWholeFileRead, data, read);
}

int whyUnreadable(const QByteArray &path)
{
    // Only whether the open succeeds matters, so the descriptor is closed at once.
    const int fd =
        filebytes::openFile(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return filebytes::openFailure(errno);
    ::close(fd);
    return 0;
}

QString reasonText(int err)
{
    switch (err) {
    case rowreason::kTooLarge:
        return QStringLiteral("too large");
    case rowreason::kFolderTooDeep:
        return QStringLiteral("folder too deep");
    case rowreason::kDamagedCompanion:
        return QStringLiteral("damaged companion");
    case rowreason::kOtherOwner:
        return QStringLiteral("companion has another owner");
    case rowreason::kFileChanged:
        return QStringLiteral("file changed");
    case rowreason::kNoPermission:
        return QStringLiteral("no permission");
    case rowreason::kProcNotMounted:
        return QStringLiteral("/proc is not mounted");
    case rowreason::kCompanionUnreadable:
        return QStringLiteral("companion unreadable");
    case rowreason::kHelperTimedOut:
        return QStringLiteral("xattr command timed out");
    case rowreason::kHelperFailed:
        return QStringLiteral("xattr command failed");
    case rowreason::kStopped:
        return QStringLiteral("stopped");
    case rowreason::kFileCommandTimedOut:
        return QStringLiteral("file type command timed out");
    case rowreason::kFileCommandFailed:
        return QStringLiteral("file type command failed");
    case rowreason::kOtherLinks:
        return QStringLiteral("file has other links");
    case rowreason::kFileCommandNoAnswer:
        return QStringLiteral("file type command did not answer");
    case rowreason::kHelperNoAnswer:
        return QStringLiteral("xattr command did not answer");
    case rowreason::kNameTaken:
        // This reason is given as its number rather than in words.
        return QString::number(rowreason::kNameTaken);
    default:
        break;
    }
    // A signal is carried as its distance below kHelperSignalled, up to 999: kHelperSignalled - 9
    // reads "ended by signal 9".
    if (err < rowreason::kHelperSignalled && err > rowreason::kHelperSignalled - 1000)
        return QStringLiteral("xattr command ended by signal %1")
            .arg(rowreason::kHelperSignalled - err);
    if (err == ETXTBSY)
        return QStringLiteral("file in use by another program");
    if (err == forks::kCompanionFull)
        return QStringLiteral("companion full");
    // Anything else is taken as a system errno and told in the locale's encoding.
    return QString::fromLocal8Bit(std::strerror(err));
}

bool startsWith(int folder, const QByteArray &path, const QByteArray &prefix)
{
    // Without blocking, and only from a regular file: opening a FIFO for
    // reading would wait for a writer.
    const int fd = filebytes::openFileAt(folder, path.constData(),
                                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        errno = filebytes::openFailure(errno);
        return false;
    }
    struct stat st {};
    int err = 0;
    bool starts = false;
    // The error is saved in err and put back into errno after close, so close cannot overwrite it;
    // a file that is not regular leaves err at 0 and starts false.
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISREG(st.st_mode)) {
        QByteArray head(prefix.size(), '\0');
        const qsizetype n = filebytes::readFull(fd, head.data(), head.size());
        err = n < 0 ? errno : 0;
        // A file shorter than the prefix reads fewer bytes, giving false with errno 0.
        starts = n == prefix.size() && head == prefix;
    }
    ::close(fd);
    errno = err;
    return starts;
}

bool isUnreadableCompanion(const QByteArray &path)
{
    // Asked of every file examined: names without "._" cost nothing more.
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype name = slash + 1;
    // For "/a/._b", slash is 2 and name is 3, and the size 6 passes; "/a/._" (size 5) is rejected
    // because nothing follows the "._". The file beside it is then "/a/" plus "b".
    if (slash < 0 || path.size() <= name + 2 || path[name] != '.' || path[name + 1] != '_')
        return false;
    struct stat st {};
    if (forks::lookAt(path, st) != forks::Lookup::Present || !S_ISREG(st.st_mode))
        return false;
    const QByteArray file = path.left(name) + path.mid(name + 2);
    if (forks::lookAt(file, st) != forks::Lookup::Present)
        return false;
    const int fd =
        filebytes::openFile(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // A companion that vanished since the look is not counted; any other open failure, such as no
    // permission or no descriptor left, is.
    return !forks::isAbsence(errno);
}

ChangeLine::ChangeLine(const char *format, const FolderItem &f)
    : mFormat(format), mPath(f.PathNow()), mLine(AppLog::prepare(mFormat, {mPath}))
{
}

void ChangeLine::add(const FolderItem &f) noexcept
{
    // If preparing the new line throws, the line made at construction is logged unchanged, so add
    // never raises.
    try {
        if (const QByteArray now = f.PathNow(); now != mPath)
            mLine = AppLog::prepare(mFormat, {now});
    } catch (...) {
    }
    AppLog::add(mLine);
}

} // namespace enginefiles
