#include "app/AppLog.h"

#include "app/LogText.h"
#include "app/SystemLog.h"
#include "forks/FileBytes.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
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
    // The log, when opened, ended inside a line (one cut short by an
    // earlier process): a line break is owed before the next line.
    bool lineOpen = false;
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

constexpr qsizetype kStampLength = 19; // "YYYY-MM-DD HH:MM:SS"

// Puts the local time as "YYYY-MM-DD HH:MM:SS" at `out` (kStampLength
// bytes), without allocating.
void stampInto(char *out)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::memset(out, '0', size_t(kStampLength));
    std::memcpy(out, text, std::min(length, size_t(kStampLength)));
}

// "<room for the stamp><Tab>text<LF>", owned by the caller alone.
QByteArray unstampedLine(const QByteArray &text)
{
    QByteArray line(kStampLength + 1 + text.size() + 1, '\t');
    std::memcpy(line.data() + kStampLength + 1, text.constData(), size_t(text.size()));
    line[line.size() - 1] = '\n';
    return line;
}

// Opens the log for appending, creating it when missing. Whatever sits at
// the path must be a regular file of this user with no other name: the
// open never waits (a FIFO without a reader would stop every worker, which
// all wait for the log's lock), and anything else found there is closed
// again, so a link to someone else's file is never appended to. -1 with
// `why` set when the log cannot be used.
int openLogFile(const QByteArray &path, QString &why, bool &lineOpen)
{
    // Read as well: its last byte tells whether it ends inside a line.
    const int flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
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
    char last = '\n';
    lineOpen = st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n';
    return fd.release();
}

// The log in the data folder: there is no other place for it, since any
// other (beside the application, say) may be shared with other users.
int openLog(QString &why, bool &lineOpen)
{
    if (const FolderItemPtr dataFolder = AppLog::AppSupportFolder(true))
        return openLogFile(dataFolder->NativePath() + '/' + kLogFileName, why, lineOpen);
    why = QStringLiteral("no data folder");
    return -1;
}

// Writes what waits in `state.pending`, as far as it goes. Whole lines
// only reach the file in order: a line cut short by a failed write is
// finished before the next one starts, and one an earlier process left
// cut short is ended first, so the next line starts a line of its own.
bool writePending(LogState &state, QString &why)
{
    if (state.fd < 0)
        state.fd = openLog(why, state.lineOpen);
    if (state.fd < 0)
        return false;
    if (state.lineOpen) {
        if (filebytes::writeFull(state.fd, "\n", 1) != 1) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        state.lineOpen = false;
    }
    const qsizetype done =
        filebytes::writeFull(state.fd, state.pending.constData(), state.pending.size());
    const bool ok = done == state.pending.size();
    // In place: the pending lines are this state's alone, so nothing is
    // allocated here.
    state.pending.remove(0, done);
    if (!ok)
        why = QString::fromLocal8Bit(std::strerror(errno));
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

// Notes lines that wait or were lost, for the system log and the user.
// Out of memory even for that, they are only kept or lost.
void noteTrouble(LogState &state, const QString &why) noexcept
{
    try {
        systemlog::write("can't write to logfile");
        if (state.trouble.isEmpty())
            state.trouble = why.isEmpty() ? QStringLiteral("out of memory") : why;
    } catch (...) {
    }
}

// Queues a stamped line (taken from `line`, which is left empty) and
// writes what is pending. Allocates nothing while nothing else is
// pending; never raises.
void appendStamped(QByteArray &line) noexcept
{
    LogState &state = logState();
    // The log is the program's own file, whomever the thread acts for: it
    // is opened only as this process's own user. (An open log is written
    // as any thread may write it.)
    std::optional<forks::ActingAsRunner> runner;
    try {
        runner.emplace();
    } catch (...) {
    }
    const std::lock_guard lock(state.mutex);
    bool kept = true;
    QString why;
    try {
        if (state.pending.size() + line.size() > kMaxPendingBytes) {
            kept = false;
            why = QStringLiteral("lines lost");
        } else if (state.pending.isEmpty()) {
            state.pending.swap(line);
        } else {
            state.pending += line;
        }
    } catch (...) {
        kept = false;
    }
    line = QByteArray();
    bool written = false;
    if (runner || state.fd >= 0) {
        try {
            written = writePending(state, why);
        } catch (...) {
        }
    }
    if (!written || !kept)
        noteTrouble(state, why);
}

// Appends one line of text already escaped for the log.
void appendLine(const QByteArray &text)
{
    QByteArray line = unstampedLine(text);
    stampInto(line.data());
    appendStamped(line);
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

AppLog::Line AppLog::prepare(const QByteArray &format, std::initializer_list<QByteArray> names)
{
    Line line;
    line.mText = unstampedLine(logtext::formatted(format, names));
    return line;
}

void AppLog::add(Line &line) noexcept
{
    if (line.mText.isEmpty())
        return;
    // Owned by the line alone (made so by prepare): stamped in place.
    stampInto(line.mText.data());
    appendStamped(line.mText);
}

void AppLog::flush() noexcept
{
    LogState &state = logState();
    std::optional<forks::ActingAsRunner> runner;
    try {
        runner.emplace();
    } catch (...) {
        return;
    }
    const std::lock_guard lock(state.mutex);
    if (state.pending.isEmpty() && !state.lineOpen)
        return;
    QString why;
    bool written = false;
    try {
        written = writePending(state, why);
    } catch (...) {
    }
    if (!written)
        noteTrouble(state, why);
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
    state.lineOpen = false;
    state.pending.clear();
    state.trouble.clear();
    state.told = false;
}
