#include "framework/ProcessRunner.h"

#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/OwnerIdentity.h"
#include "forks/SystemErrors.h"
#include "forks/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using forks::errnoText;

namespace {

std::mutex gCurrentMutex;

constexpr int kStopCheckMs = 10;
std::shared_ptr<const ProcessRunner> gCurrent;

struct Pipe {
    UniqueFd read, write;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// posix_spawn's C structures, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Reads what is there into `into`, keeping at most `limit` bytes. False at
// end of stream or on an error.
bool drain(int fd, QByteArray &into, qsizetype limit)
{
    char buffer[65536];
    const ssize_t n = filebytes::readSome(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EAGAIN;
    if (n == 0)
        return false;
    const qsizetype keep = std::min<qsizetype>(n, std::max<qsizetype>(0, limit - into.size()));
    into.append(buffer, keep);
    return true;
}

// Starts `program` with the child set up as every command here has it.
int spawn(const QByteArray &program, std::vector<char *> &argvPointers, const Pipe &out,
          const Pipe &err, pid_t &pid)
{
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without O_CLOEXEC stay behind too.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    // Default signal handling and mask in the child, and its own process
    // group so the time limit can end everything it started.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP);

    const int spawnError = program.contains('/')
                               ? posix_spawn(&pid, program.constData(), &setup.actions,
                                             &setup.attributes, argvPointers.data(), environ)
                               : posix_spawnp(&pid, program.constData(), &setup.actions,
                                              &setup.attributes, argvPointers.data(), environ);
    return spawnError;
}

// Opens `program` as the runner: the runner chose it, and the owner who
// runs it may have no way through the folders that lead to it (a bundle in
// a folder only its user may enter). The owner still needs the right to
// execute the program itself, which the kernel checks at exec.
int openProgramAsRunner(const QByteArray &program, UniqueFd &into)
{
    const forks::ActingAsRunner runner;
    const int fd = filebytes::openFile(program.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno;
    into.reset(fd);
    return 0;
}

// Starts `program` as `who`, wholly (groups, gid and uid set in the child
// before it runs), for a thread that acts as a file's owner: what the
// command does, it does as that owner. Paths into this process's
// descriptors ("/proc/<pid>/fd/N/...", which another user may not follow)
// become paths into the child's own copies of them. The child is set up as
// spawn() sets it up; only calls safe after fork() run there.
int spawnAs(const forks::Identity &who, const QByteArray &program, std::vector<QByteArray> argv,
            int out, int err, pid_t &pid)
{
    if (!program.contains('/'))
        return ENOENT; // commands run as another user are named by their paths
    UniqueFd programFd;
    if (const int openError = openProgramAsRunner(program, programFd))
        return openError;
    const QByteArray ours = "/proc/" + QByteArray::number(::getpid()) + "/fd/";
    std::vector<int> kept;
    for (QByteArray &arg : argv) {
        if (!arg.startsWith(ours))
            continue;
        const QByteArray rest = arg.mid(ours.size());
        const qsizetype slash = rest.indexOf('/');
        bool ok = false;
        const int fd = rest.left(slash < 0 ? rest.size() : slash).toInt(&ok);
        if (!ok || fd <= STDERR_FILENO)
            continue;
        kept.push_back(fd);
        arg = "/proc/self/fd/" + rest;
    }
    std::vector<int> keptOpen = kept;
    keptOpen.push_back(programFd.get());
    std::sort(keptOpen.begin(), keptOpen.end());
    keptOpen.erase(std::unique(keptOpen.begin(), keptOpen.end()), keptOpen.end());
    std::vector<char *> argvPointers;
    for (QByteArray &arg : argv)
        argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);
    const std::vector<gid_t> groups = who.groups;
    pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        const int devNull = filebytes::openFile("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(127);
        // Every other descriptor is closed, but those the arguments lead
        // into and the program's own (closed at exec).
        unsigned int from = STDERR_FILENO + 1;
        for (const int fd : keptOpen) {
            if (unsigned(fd) > from)
                ::syscall(SYS_close_range, from, unsigned(fd) - 1, 0);
            if (fd != programFd.get())
                ::fcntl(fd, F_SETFD, 0);
            from = unsigned(fd) + 1;
        }
        ::syscall(SYS_close_range, from, ~0u, 0);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        ::setpgid(0, 0);
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
            ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0)
            ::_exit(127);
        const int programAt = programFd.get();
        ::syscall(SYS_execveat, programAt, "", argvPointers.data(), environ, AT_EMPTY_PATH);
        // A script reads itself through /dev/fd/N, which must then stay open.
        if (errno == ENOENT && ::fcntl(programAt, F_SETFD, 0) == 0)
            ::syscall(SYS_execveat, programAt, "", argvPointers.data(), environ, AT_EMPTY_PATH);
        ::_exit(127);
    }
    ::setpgid(pid, pid); // already its own group when the child got there first
    return 0;
}

} // namespace

ProcessResult ProcessRunner::run(const QByteArray &program, const QList<QByteArray> &arguments,
                                 const ProcessOptions &options) const
{
    // The command may have changed files by the time it ends.
    const forks::FileChangeNote changed;
    ProcessResult result;
    std::vector<QByteArray> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> argvPointers;
    for (QByteArray &arg : argv) {
        if (arg.contains('\0')) {
            result.errorText = QStringLiteral("an argument contains a NUL byte");
            return result;
        }
        argvPointers.push_back(arg.data());
    }
    argvPointers.push_back(nullptr);

    if (options.stop && options.stop->load()) {
        result.stopped = true;
        result.errorText = QStringLiteral("stopped");
        return result;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        result.errorText = errnoText("cannot create pipes", errno);
        return result;
    }

    pid_t pid = -1;
    if (const std::optional<forks::Identity> who = forks::actingIdentity()) {
        if (const int spawnError =
                spawnAs(*who, program, argv, out.write.get(), err.write.get(), pid)) {
            result.errorText = errnoText("cannot run program", spawnError);
            return result;
        }
    } else if (const int spawnError = spawn(program, argvPointers, out, err, pid)) {
        result.errorText = errnoText("cannot run program", spawnError);
        return result;
    }
    result.started = true;
    out.write.reset();
    err.write.reset();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        if (options.stop && options.stop->load()) {
            ::kill(-pid, SIGKILL);
            result.stopped = true;
            break;
        }
        int wait = -1;
        if (options.timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                ::kill(-pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            wait = int(left.count());
        }
        // The stop flag is a plain flag, so it is looked at between short
        // waits.
        if (options.stop && (wait < 0 || wait > kStopCheckMs))
            wait = kStopCheckMs;
        pollfd fds[2] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                         {errOpen ? err.read.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            result.errorText = errnoText("cannot wait for output", errno);
            break;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            outOpen = drain(out.read.get(), result.standardOutput, options.outputLimit);
        if (fds[1].revents)
            errOpen = drain(err.read.get(), result.standardError, options.outputLimit);
    }

    // A program that closed its output and runs on is waited for only until
    // Stop or the time limit, which kill its group.
    int status = 0;
    bool killed = result.stopped || result.timedOut || !result.errorText.isEmpty();
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR)
            return result; // reaped elsewhere: its status is unknown
        if (got != 0)
            continue;
        if (options.stop && options.stop->load()) {
            result.stopped = true;
            killed = true;
        } else if (options.timeoutMs >= 0 && Clock::now() >= deadline) {
            result.timedOut = true;
            killed = true;
        }
        if (killed)
            ::kill(-pid, SIGKILL);
        else
            ::poll(nullptr, 0, kStopCheckMs);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::shared_ptr<const ProcessRunner> ProcessRunner::current()
{
    // Every command is run through the runner handed out here, and a command
    // may change any file: what an examination remembered is read again.
    forks::noteFileChange();
    std::lock_guard lock(gCurrentMutex);
    if (!gCurrent)
        gCurrent = std::make_shared<const ProcessRunner>();
    return gCurrent;
}

void ProcessRunner::setCurrent(std::shared_ptr<const ProcessRunner> runner)
{
    std::lock_guard lock(gCurrentMutex);
    gCurrent = std::move(runner);
}
