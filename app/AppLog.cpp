#include "app/AppLog.h"

#include "app/LogText.h"
#include "app/SystemLog.h"
#include "forks/FileBytes.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDataFolderName[] = "tarvelo";
constexpr char kLogFileName[] = "Classic file updates.log";

// The largest amount of unwritten lines kept for a later write: past it,
// new lines are lost (and the loss told like any other).
constexpr qsizetype kMaxPendingBytes = 1024 * 1024;

// The log stream: opened on the first successful call, then kept open for
// the rest of the process. Lines not yet written (the log could not be
// opened, or a write failed part-way) wait in `pending`, the rest of a line
// cut short first, and go out before the next line.
struct LogState {
    std::mutex mutex;
    int fd = -1;
    QByteArray pending;
    // Why lines are waiting or were lost, until the user has been told.
    QString trouble;
    bool told = false;
};

LogState &logState()
{
    static LogState state;
    return state;
}

// The home folder of the user this process runs as, from the password
// database.
QByteArray passwordHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? qsizetype(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 ||
        !found || !found->pw_dir)
        return QByteArray();
    return QByteArray(found->pw_dir);
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share: the
// home from $HOME, or when that is unset from the password database.
QByteArray userDataHome()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (xdg.startsWith('/'))
        return xdg;
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty())
        home = passwordHome();
    if (!home.startsWith('/'))
        return QByteArray();
    return home + "/.local/share";
}

bool isDirectory(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsFollowingLinks(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0;
}

// Creates the folders of path that are missing (like mkdir -p).
void makePath(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    ::mkdir(path.constData(), 0700);
}

QByteArray trimmed(const QByteArray &message)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    qsizetype begin = 0;
    qsizetype end = message.size();
    while (begin < end && isSpace(message[begin]))
        ++begin;
    while (end > begin && isSpace(message[end - 1]))
        --end;
    return message.mid(begin, end - begin);
}

QByteArray timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return QByteArray(text, qsizetype(length));
}

// Opens the log for appending, creating it when missing. Whatever sits at
// the path must be a regular file of this user with no other name: the
// open never waits (a FIFO without a reader would stop every worker, which
// all wait for the log's lock), and anything else found there is closed
// again, so a link to someone else's file is never appended to. -1 with
// `why` set when the log cannot be used.
int openLogFile(const QByteArray &path, QString &why)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd(filebytes::openFile(path.constData(), flags, 0600));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("the log is not a file");
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("the log belongs to another user");
        return -1;
    }
    if (st.st_nlink != 1) {
        why = QStringLiteral("the log has other names");
        return -1;
    }
    // Writes to a regular file block as they always do.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    return fd.release();
}

// The log in the data folder: there is no other place for it, since any
// other (beside the application, say) may be shared with other users.
int openLog(QString &why)
{
    if (const FolderItemPtr dataFolder = AppLog::AppSupportFolder(true))
        return openLogFile(dataFolder->NativePath() + '/' + kLogFileName, why);
    why = QStringLiteral("no data folder");
    return -1;
}

// Writes what waits in `state.pending`, as far as it goes. Whole lines
// only reach the file in order: a line cut short by a failed write is
// finished before the next one starts.
bool writePending(LogState &state, QString &why)
{
    if (state.fd < 0)
        state.fd = openLog(why);
    if (state.fd < 0)
        return false;
    const qsizetype done =
        filebytes::writeFull(state.fd, state.pending.constData(), state.pending.size());
    const bool ok = done == state.pending.size();
    if (!ok)
        why = QString::fromLocal8Bit(std::strerror(errno));
    state.pending.remove(0, done);
    return ok;
}

} // namespace

FolderItemPtr AppLog::AppSupportFolder(bool create)
{
    const QByteArray dataHome = userDataHome();
    if (!dataHome.isEmpty() && create && !existsFollowingLinks(dataHome))
        makePath(dataHome);
    if (dataHome.isEmpty() || !isDirectory(dataHome)) {
        systemlog::write("Can't locate app data folder");
        return nullptr;
    }
    const QByteArray path = dataHome + '/' + kDataFolderName;
    if (!existsFollowingLinks(path)) {
        if (!create)
            return FolderItem::fromNativePath(path);
        ::mkdir(path.constData(), 0700);
        if (!existsFollowingLinks(path)) {
            systemlog::write("Can't create App data folder at: ", path);
            return nullptr;
        }
    }
    if (!isDirectory(path)) {
        systemlog::write("App data folder not a dir at: ", path);
        return nullptr;
    }
    return FolderItem::fromNativePath(path);
}

namespace {

// Appends one line of text already escaped for the log.
void appendLine(const QByteArray &text)
{
    // The log is the program's own file, whomever the thread acts for.
    const forks::ActingAsRunner runner;
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    const QByteArray line = timeStamp() + '\t' + text + '\n';
    QString why;
    if (state.pending.size() + line.size() <= kMaxPendingBytes)
        state.pending += line;
    else
        why = QStringLiteral("lines lost");
    if (!writePending(state, why) || !why.isEmpty()) {
        systemlog::write("can't write to logfile");
        if (state.trouble.isEmpty())
            state.trouble = why;
    }
}

} // namespace

void AppLog::AddToLog(const QByteArray &message)
{
    appendLine(logtext::escaped(trimmed(message)));
}

void AppLog::AddToLog(const QByteArray &format, std::initializer_list<QByteArray> names)
{
    appendLine(logtext::formatted(format, names));
}

std::optional<QString> AppLog::takeUntoldTrouble()
{
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    if (state.told || state.trouble.isEmpty())
        return std::nullopt;
    state.told = true;
    return state.trouble;
}

QByteArray AppLog::logPath()
{
    return userDataHome() + '/' + kDataFolderName + '/' + kLogFileName;
}

void AppLog::resetForTesting()
{
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    if (state.fd >= 0)
        ::close(state.fd);
    state.fd = -1;
    state.pending.clear();
    state.trouble.clear();
    state.told = false;
}
