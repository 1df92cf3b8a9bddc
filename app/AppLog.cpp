#include "app/AppLog.h"

#include "app/LogText.h"
#include "app/SystemLog.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDataFolderName[] = "tarvelo";
constexpr char kLogFileName[] = "Classic file updates.log";

// The log stream: opened on the first successful call, then kept open for
// the rest of the process.
struct LogState {
    std::mutex mutex;
    int fd = -1;
};

LogState &logState()
{
    static LogState state;
    return state;
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QByteArray userDataHome()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (xdg.startsWith('/'))
        return xdg;
    const QByteArray home = qgetenv("HOME");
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

// The folder that contains the application: the bundle is the executable's
// folder's parent, so its container is one level further up.
QByteArray applicationFolder()
{
    return QFile::encodeName(QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../.."));
}

// Opens the log for appending, creating it when missing. Whatever sits at
// the path must be a regular file: the open never waits (a FIFO without a
// reader would stop every worker, which all wait for the log's lock), and
// anything else found there is closed again. In the fallback folder, which
// may be shared, a symbolic link is never followed.
int openLogFile(const QByteArray &path, bool followLinks)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                      (followLinks ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.constData(), flags, 0644));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Writes to a regular file block as they always do.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1)
        return -1;
    return fd.release();
}

int openLog()
{
    if (const FolderItemPtr dataFolder = AppLog::AppSupportFolder(true))
        return openLogFile(dataFolder->NativePath() + '/' + kLogFileName, true);
    return openLogFile(applicationFolder() + '/' + kLogFileName, false);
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

void AppLog::AddToLog(const QByteArray &message)
{
    // The log is the program's own file, whomever the thread acts for.
    const forks::ActingAsRunner runner;
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    if (state.fd < 0)
        state.fd = openLog();
    if (state.fd < 0) {
        systemlog::write("can't write to logfile");
        return;
    }
    const QByteArray line = timeStamp() + '\t' + logtext::escaped(trimmed(message)) + '\n';
    ssize_t written;
    do {
        written = ::write(state.fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written != line.size())
        systemlog::write("can't write to logfile");
}

void AppLog::resetForTesting()
{
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    if (state.fd >= 0)
        ::close(state.fd);
    state.fd = -1;
}
